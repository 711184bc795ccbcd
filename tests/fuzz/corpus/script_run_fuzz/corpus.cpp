// Runs one script through arithmetic, strings, loops, reference parameters, recursion, arrays,
// exceptions and a string list, printing results on the way. The leading 1 is the language byte,
// so the script text itself starts at the #define. The sections share the globals i, j and n, and
// set them again before relying on them.
1#define BASE 10

int i, j, n;
string s;
float f;
int a[5];
int m[3, 3];
TStringList sl;

void swap(int &x, int &y)
{
  int t = x;
  x = y;
  y = t;
}

void addTwice(int &total, int k)
{
  total += k;
  // addOnce stands further down, so this call covers use before declaration; with total 0 and k 3
  // the two additions leave 6 in the caller's n.
  addOnce(total, k);
}

void addOnce(int &total, int k) { total = total + k; }

int fib(int k)
{
  if (k < 2) return k;
  return fib(k - 1) + fib(k - 2);
}

string describe(int k)
{
  string r;
  switch (k)
  {
    case 0: r = "zero";
    case 1, 2: r = "small";
    case 3..9: r = "digit";
    default: r = "big";
  }
  return r;
}

{
  // arithmetic and precedence
  Print(1 + 2 * 3);
  Print((1 + 2) * 3);
  Print(10 - 4 - 3);
  Print(-2 * 3);
  Print(7 div 2);
  Print(7 % 3);
  Print(BASE * 2 + 1);
  f = 7 / 2;
  Print(f);
  Print((1 < 2) && !(3 == 4));

  // strings
  s = "it's";
  s = s + " " + IntToStr(42);
  Print(s);
  Print(Length(s));
  Print(Copy(s, 1, 4));
  Print(UpperCase("abc") + s[1]);

  // loops with break and continue
  n = 0;
  for (i = 1; i <= 10; i++)
  {
    if (i % 2 == 0) continue;
    if (i > 7) break;
    // Adds 1, 3, 5 and 7, giving 16; i = 9 leaves through the break.
    n += i;
  }
  Print(n);
  i = 0;
  while (true)
  {
    i++;
    if (i >= 5) break;
  }
  Print(i);
  j = 3;
  do { j--; } while (j > 0);
  Print(j);

  // switch
  Print(describe(0) + "," + describe(2) + "," + describe(5) + "," + describe(50));

  // routines with var parameters, recursion
  i = 1; j = 2;
  swap(i, j);
  Print(IntToStr(i) + IntToStr(j));
  n = 0;
  addTwice(n, 3);
  Print(n);
  Print(fib(15));

  // arrays
  for (i = 0; i < 5; i++) a[i] = (i + 1) * (i + 1);
  n = 0;
  for (i = 0; i < 5; i++) n += a[i];
  Print(n);
  for (i = 0; i < 3; i++)
    for (j = 0; j < 3; j++)
      m[i, j] = i * 3 + j;
  // Row 2, column 1 holds 2 * 3 + 1 = 7.
  Print(m[2, 1]);

  // try / except / finally with raise
  try
  {
    try
    {
      // Leaves the inner block through its finally before the outer except sees the exception.
      RaiseException("boom");
      Print("not reached");
    }
    finally
    {
      Print("finally");
    }
  }
  except
  {
    Print("caught " + ExceptionMessage);
  }

  // the string list class
  sl = new TStringList;
  sl.Add("b");
  sl.Add("a");
  sl.Add("c");
  sl.Sort;
  Print(sl.Count);
  Print(sl.CommaText);
  Print(sl[0] + sl.Strings[2]);
  delete sl;
}
