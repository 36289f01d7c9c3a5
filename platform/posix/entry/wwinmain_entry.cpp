// Placeholder start-up step until the launcher lands.
#include "platform/platform.h"

int wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR tail, int show);

int main(void)
{
    static WCHAR empty[1] = {0};
    return wWinMain(NULL, NULL, empty, 0);
}
