// Placeholder entry until the launcher lands: verifies nothing, starts nothing.
#include "platform/platform.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR tail, int show)
{
    (void)instance;
    (void)previous;
    (void)tail;
    (void)show;
    return 72;
}
