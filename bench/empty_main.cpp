// A program that does nothing: the floor under the launcher's start-up.
// bench/run builds it twice, on the C library alone and linked to the
// launcher's shared libraries, so that the cost of mapping and relocating
// those libraries stands apart from the launcher's own work.
int main()
{
    return 0;
}
