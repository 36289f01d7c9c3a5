// The application manifest embedded in Quillarden.exe: found where Windows
// looks for it (RT_MANIFEST, resource 1), accepted by the system's own
// parser, and saying what the launcher needs.
#include <gtest/gtest.h>

#include "tests/support/program_runner.h"

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace {

std::wstring launcher_path()
{
    return build_path(QD_LAUNCHER_FILE).wstring();
}

std::string embedded_manifest()
{
    HMODULE image = LoadLibraryExW(launcher_path().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (image == nullptr)
        return "";
    std::string text;
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (found != nullptr) {
        HGLOBAL loaded = LoadResource(image, found);
        const char* bytes = (const char*)LockResource(loaded);
        if (bytes != nullptr)
            text.assign(bytes, SizeofResource(image, found));
    }
    FreeLibrary(image);
    return text;
}

std::wstring setting(HANDLE context, const wchar_t* ns, const wchar_t* name)
{
    wchar_t value[64] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, context, ns, name, value, 64, &written))
        return L"(none)";
    return value;
}

TEST(LauncherManifest, IsEmbeddedAsTheProgramsManifest)
{
    std::string manifest = embedded_manifest();
    ASSERT_FALSE(manifest.empty()) << "no RT_MANIFEST resource 1";
    EXPECT_NE(std::string::npos, manifest.find("level=\"asInvoker\""));
    // Windows 10 and 11 share one compatibility identifier.
    EXPECT_NE(std::string::npos, manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"));
    EXPECT_NE(std::string::npos, manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""));
}

TEST(LauncherManifest, IsAcceptedBySystemWithItsSettings)
{
    std::wstring path = launcher_path();
    ACTCTXW request = {};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = CreateActCtxW(&request);
    ASSERT_NE(INVALID_HANDLE_VALUE, context) << "error " << GetLastError();
    EXPECT_EQ(L"true", setting(context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                               L"longPathAware"));
    EXPECT_EQ(L"PerMonitorV2", setting(context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                       L"dpiAwareness"));
    EXPECT_EQ(L"true/pm", setting(context, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings",
                                  L"dpiAware"));
    ReleaseActCtx(context);
}

} // namespace
#else
TEST(LauncherManifest, IsEmbeddedAsTheProgramsManifest)
{
    GTEST_SKIP() << "an application manifest is a PE resource; the POSIX launcher is an ELF file";
}
#endif
