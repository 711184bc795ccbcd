0var s: String; i: Integer;
begin
  s := 'ab';
  while True do s := s + s;
end.
