// The library that missing_library_client needs; it is never where that program runs.
int VanishingLibraryAnswer() {
    return 0;
}
