2If i >= 0 And Not (n <> 3) Then s = "yes" : n = 1
If i > 0 Then
  s = "a" & "b"
ElseIf i < -1 Then
  s = "c"
Else
  s = "d"
End If
If i = 0 Then
Else
  n = n \ 2 Mod 3
End If
Select Case i
Case 1, 3..5: n = -n
Case 2:
  n = 0
Case Else:
  n = 1
End Select
For i = 10 To 1 Step -1
  If i Mod 2 = 0 Then Continue
  Exit
Next
Do
  n += 1 : n--
Loop Until n > 10
Do
Loop While n < 0
While n < 0x100
  n = n * 2 _
    + 1
Wend
Try
  o = New TObject()
Catch
  Delete o
End Try
Try
Finally
End Try
With o
  Free()
End With
Set x = AddressOf Store
x = <Some.Free [text]> Or "say ""hi"""
/\ a block
comment /\ y = 2 ' trailing comment
Return
