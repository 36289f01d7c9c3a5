#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/temp_tree.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs show() with standard error going to a file; what it wrote.
template <typename Show>
std::string standard_error_of(Show show, int* result)
{
    TempDir scratch;
    fs::path file = scratch / "stderr";
    int saved = dup(2);
    int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(target, 2);
    close(target);
    *result = show();
    dup2(saved, 2);
    close(saved);
    return read_file(file);
}

TEST(MessageBoxWithoutDesktop, WritesTitleAndTextAsOneLineAndAnswersOk)
{
    int result = 0;
    std::string written = standard_error_of(
        [] {
            return MessageBoxW(nullptr, QD_W("Verification failed. \u00c4nderung"), QD_W("Quillarden"),
                               MB_OK | MB_ICONERROR);
        },
        &result);
    EXPECT_EQ(IDOK, result);
    EXPECT_EQ("Quillarden: Verification failed. \xc3\x84nderung\n", written);
}

// The launcher reaches the box through USER32 loaded from the system
// directory, as it does on Windows.
TEST(MessageBoxWithoutDesktop, IsReachedThroughUser32FromTheSystemDirectory)
{
    typedef int(WINAPI * MessageBoxFn)(HWND, LPCWSTR, LPCWSTR, UINT);
    HMODULE user32 = LoadLibraryExW(QD_W("USER32.DLL"), NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(nullptr, user32);
    MessageBoxFn message_box = module_entry_point<MessageBoxFn>(user32, "MessageBoxW");
    ASSERT_NE(nullptr, message_box);
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(user32, "MessageBoxA"));
    EXPECT_EQ((DWORD)ERROR_PROC_NOT_FOUND, GetLastError());
    int result = 0;
    std::string written = standard_error_of(
        [message_box] { return message_box(nullptr, QD_W("text"), QD_W("title"), MB_OK); }, &result);
    EXPECT_EQ(IDOK, result);
    EXPECT_EQ("title: text\n", written);
    EXPECT_TRUE(FreeLibrary(user32));
    EXPECT_FALSE(FreeLibrary(user32));
    // Searched for anywhere else, it is not found.
    EXPECT_EQ(nullptr, LoadLibraryExW(QD_W("user32.dll"), NULL, 0));
}

TEST(MessageBoxWithoutDesktop, WithoutCaptionIsTitledError)
{
    int result = 0;
    std::string written = standard_error_of(
        [] { return MessageBoxW(nullptr, QD_W("text"), nullptr, MB_OK); }, &result);
    EXPECT_EQ(IDOK, result);
    EXPECT_EQ("Error: text\n", written);
}

} // namespace
#else
TEST(MessageBoxWithoutDesktop, WritesTitleAndTextAsOneLineAndAnswersOk)
{
    GTEST_SKIP() << "Windows shows a real box; tests/launcher/message_window_test.sh shows it under Xvfb";
}
#endif
