2' Declarations may stand anywhere.
Dim a, b As Integer = 5, names[3, 2]
Dim ratio As decimal

Sub Store(ByVal Key As String, ByRef Count, Delta = 1)
  Dim Local = Twice(Delta)
  Count = Count + Local
End Sub

Function Twice(x As Integer) As Integer
  Return x * 2
End Function

rem call it
Store("k", a)
