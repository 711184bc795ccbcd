0var
  i, n: Integer;
  s: String;
  o: TObject;
begin
  (* every statement form *)
  if (i >= 0) and not (n <> 3) then
    s := 'yes'
  else
    s := 'no';
  case i of
    1, 3..5: n := -n;
    2: begin n := n div 2; end;
  else
    n := 0
  end;
  case n of 1: s := 'a'; 2: s := 'b'; end;
  for i := 10 downto 1 do
    if i mod 2 = 0 then continue else break;
  for i := 1 to $FF do ;
  while n < 100 do n := n shl 1;
  repeat
    n := n - 1;
  until (n <= 0) or (n in [7, 9]);
  try
    o := TObject.Create;
  finally
    o.Free;
  end;
  try
    s := Copy(s, 1, 2)[1];
  except
    exit
  end;
  with o, s do
    Items[i, n].Text := @Store;
  n := <Some.Free [text]> xor 1.5E+3 / 2;
  if o is TObject then s := s + '?';
end.
