0{ Arithmetic and precedence }
const
  Base = 10;
var
  i, j, n: Integer;
  s: String;
  f: Double;
  a: array[1..5] of Integer;
  m: array[0..2, 0..2] of Integer;
  sl: TStringList;

procedure Swap(var x, y: Integer);
var
  t: Integer;
begin
  t := x; x := y; y := t;
end;

procedure Outer(var total: Integer);
  procedure Inner(k: Integer);
  begin
    total := total + k;
  end;
begin
  Inner(1); Inner(2);
end;

function Fib(k: Integer): Integer;
begin
  if k < 2 then Result := k else Result := Fib(k - 1) + Fib(k - 2);
end;

function Describe(k: Integer): String;
begin
  case k of
    0: Result := 'zero';
    1, 2: Result := 'small';
    3..9: Result := 'digit';
  else
    Result := 'big';
  end;
end;

begin
  Print(1 + 2 * 3);
  Print((1 + 2) * 3);
  Print(10 - 4 - 3);
  Print(-2 * 3);
  Print(7 div 2);
  Print(7 mod 3);
  Print(Base * 2 + 1);
  f := 7 / 2;
  Print(f);
  Print((1 < 2) and not (3 = 4));

  { Strings }
  s := 'it''s';
  s := s + ' ' + IntToStr(42);
  Print(s);
  Print(Length(s));
  Print(Copy(s, 1, 4));
  Print(UpperCase('abc') + s[1]);
  s[1] := 'I';
  Print(s);

  { Loops with break and continue }
  n := 0;
  for i := 1 to 10 do
  begin
    if i mod 2 = 0 then continue;
    if i > 7 then break;
    n := n + i;
  end;
  Print(n);
  i := 0;
  while True do
  begin
    i := i + 1;
    if i >= 5 then break;
  end;
  Print(i);
  j := 3;
  repeat
    j := j - 1;
  until j = 0;
  Print(j);
  for i := 3 downto 1 do s := s + IntToStr(i);
  Print(s);

  { case }
  Print(Describe(0) + ',' + Describe(2) + ',' + Describe(5) + ',' + Describe(50));

  { Nested routines, var parameters, recursion }
  i := 1; j := 2;
  Swap(i, j);
  Print(IntToStr(i) + IntToStr(j));
  n := 0;
  Outer(n);
  Print(n);
  Print(Fib(15));

  { Arrays }
  for i := 1 to 5 do a[i] := i * i;
  n := 0;
  for i := 1 to 5 do n := n + a[i];
  Print(n);
  for i := 0 to 2 do
    for j := 0 to 2 do
      m[i, j] := i * 3 + j;
  Print(m[2, 1]);

  { try / except / finally with raise }
  try
    try
      RaiseException('boom');
      Print('not reached');
    finally
      Print('finally');
    end;
  except
    Print('caught ' + ExceptionMessage);
  end;
  try
    i := StrToInt('x');
  except
    Print(ExceptionClassName);
  end;

  { The string list class, with }
  sl := TStringList.Create;
  try
    sl.Add('b');
    sl.Add('a');
    with sl do
    begin
      Add('c');
      Sort;
      Print(Count);
    end;
    Print(sl.CommaText);
    Print(sl[0] + sl.Strings[2]);
    Print(sl.IndexOf('c'));
  finally
    sl.Free;
  end;
end.
