0program Sample;

const
  Limit = 10;
  Greeting = 'it''s ' + #13#10;

var
  a, b: Integer = 5;
  Table: array [1..3, 0..Limit] of Double;
  Flags: array of Boolean;
  Names: array [4] of String;
  Name: String;

{ A procedure with value, var and default parameters. }
procedure Store(const Key: String; var Count: Integer; Step: Integer = 1);
var
  Local: Integer;

  function Twice(x: Integer): Integer;
  begin
    Result := x * 2;
  end;

begin
  Local := Twice(Step);
  Count := Count + Local;
end;

function Ready: Boolean;
begin
  Result := a > b
end;

begin
  Store('k', a);
end.
