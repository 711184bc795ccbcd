2' arithmetic and precedence
Dim BASE = 10
Dim i, j, n As Integer
Dim s As String
Dim f As Double
Dim a[5]
Dim m[3, 3]

Sub Swap(ByRef x, ByRef y)
  Dim t = x
  x = y
  y = t
End Sub

Sub AddTwice(ByRef total, k)
  total += k
  AddOnce(total, k)
End Sub

Sub AddOnce(ByRef total, k)
  total = total + k
End Sub

Function Fib(k)
  If k < 2 Then
    Return k
  End If
  Return Fib(k - 1) + Fib(k - 2)
End Function

Function Describe(k)
  Dim r
  Select Case k
  Case 0:
    r = "zero"
  Case 1, 2:
    r = "small"
  Case 3..9:
    r = "digit"
  Case Else:
    r = "big"
  End Select
  Return r
End Function

Print(1 + 2 * 3)
Print((1 + 2) * 3)
Print(10 - 4 - 3)
Print(-2 * 3)
Print(7 \ 2)
Print(7 Mod 3)
Print(BASE * 2 + 1)
f = 7 / 2
Print(f)
Print((1 < 2) And Not (3 = 4))

' strings
s = "say ""hi"""
s = s & " " & IntToStr(42)
Print(s)
Print(Length(s))
Print(Copy(s, 1, 3))
Print(UpperCase("abc") + s[1])

' loops with break and continue
n = 0
For i = 1 To 10
  If i Mod 2 = 0 Then Continue
  If i > 7 Then Break
  n = n + i
Next
Print(n)
i = 0
While True
  i = i + 1
  If i >= 5 Then Break
Wend
Print(i)
j = 3
Do
  j = j - 1
Loop Until j = 0
Print(j)
For i = 0 To 1 Step 0.25
  n = i
Next
Print(n)

' select case
Print(Describe(0) & "," & Describe(2) & "," & Describe(5) & "," & Describe(50))

' routines with var parameters, recursion
i = 1
j = 2
Swap(i, j)
Print(IntToStr(i) & IntToStr(j))
n = 0
AddTwice(n, 3)
Print(n)
Print(Fib(15))

' arrays
For i = 0 To 4
  a[i] = (i + 1) * (i + 1)
Next
n = 0
For i = 0 To 4
  n = n + a[i]
Next
Print(n)
For i = 0 To 2
  For j = 0 To 2
    m[i, j] = i * 3 + j
  Next
Next
Print(m[2, 1])

' try / catch / finally with raise
Try
  Try
    RaiseException("boom")
    Print("not reached")
  Finally
    Print("finally")
  End Try
Catch
  Print("caught " & ExceptionMessage)
End Try

' the string list class, with
Set sl = New TStringList
sl.Add("b")
sl.Add("a")
With sl
  Add("c")
  Sort
  Print(Count)
End With
Print(sl.CommaText)
Print(sl[0] & sl.Strings[2])
Delete sl
