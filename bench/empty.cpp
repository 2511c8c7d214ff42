// An empty C++ program: what the C++ runtime takes from the heap by itself,
// the baseline of the allocation counts.
int main() { return 0; }
