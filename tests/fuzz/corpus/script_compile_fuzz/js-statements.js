3// every statement form
import "lib.js"
var i, n = 0, grid[3, 4];
function twice(x, &y) { y = x; return x * 2; }
IF ((i >= 0) && !(n != 3)) s = "yes"; Else s = "no"
switch (i) {
  case 1, 3..5: n = -n;
  case 2: { n = n div 2; }
  default: n = 0;
}
for (var k = 0; k < 10; k++) if (k % 2 == 0) continue; else break;
for (; n; ) {}
while (n < 0x100) n = n << 1
do { n--; } while (n > 0 || n == -1);
try { o = new TObject(); } finally { delete o; }
try s = copy(s, 1, 2)[1]; except { return; }
with (o) Free();
m[i, n] = m[i][n] ^ (n >> 2) && 1; n += 1 n -= 2
p = &twice;
x = <Some.Free [text]> + "tab\x41\"q";
{ }
