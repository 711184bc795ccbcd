// Feeds the parser one block that strings together C-style statements and expression forms; the
// leading 1 is the language byte, as '1' is 0x31 and 0x31 & 3 selects C++Script.
1{
  /* every statement form */
  int i, n = 0;
  if ((i >= 0) && !(n != 3)) s = "yes"; else s = "no";
  switch (i)
  {
    case 1, 3..5: n = -n;
    case 2: { n = n div 2; }
    default: n = 0;
  }
  for (i = 0, n = 1; i < 10; i++, n *= 2) if (i % 2 == 0) continue; else break;
  for (; n; ) ;
  while (n < 0x100) n = n << 1;
  do { n--; } while (n > 0 || n == -1);
  try { o = new TObject(); } finally { delete o; }
  try { s = copy(s, 1, 2)[1]; } except { exit; }
  m[i][n] = m[i, n] ^ (n >> 2) && 1;
  n += 1; n -= 2; n /= 3;
  p = &store;
  x = <Some.Free [text]> + "tab\x41\"q";
  if (o is TObject) return; else return n;
}
