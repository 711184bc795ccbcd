1#define LIMIT 10
#define GREETING "it's\n""ok"

int a, b = 5, c;
int grid[3][4], flat[2, 2];
float ratio = 0.5;
string names[2];

// Type first, then name and parameters; & passes by reference.
void store(string key, int &count, int step = 1)
{
  int local = twice(step);
  count = count + local;
}

int twice(int x) { return x * 2; }

{
  store("k", a);
}
