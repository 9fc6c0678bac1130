// A C++ program that does nothing, linked to the C++ runtime as a shared
// library as C++ programs usually are: what starting one costs here.
int main() { return 0; }
