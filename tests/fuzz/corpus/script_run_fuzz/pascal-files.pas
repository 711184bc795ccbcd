0var sl: TStringList;
begin
  sl := TStringList.Create;
  try
    sl.Add(Format('%5d|%-8s|%.2f', [42, 'x', 1.5]));
    sl.SaveToFile('out.txt');
    sl.LoadFromFile('out.txt');
  finally
    sl.Free;
  end;
end.
