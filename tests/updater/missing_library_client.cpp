// A client that needs a shared library the program folder does not have: the dynamic loader ends
// it (exit status 127) before any of its code runs.
int VanishingLibraryAnswer();

int main() {
    return VanishingLibraryAnswer();
}
