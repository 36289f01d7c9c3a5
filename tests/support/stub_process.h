// A test fixture that starts the core program's stand-in (core_stub.cpp)
// through the platform's process calls and reads what it reported.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_tree.h"

inline void set_variable(const std::string& name, const std::string* value)
{
    WideString wide_name = to_wide(name);
    WideString wide_value = value != nullptr ? to_wide(*value) : WideString();
    ASSERT_TRUE(SetEnvironmentVariableW(wide_name.c_str(), value != nullptr ? wide_value.c_str() : nullptr));
}

class StubProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string report = wide_to_utf8(wide_path(scratch / "report"));
        set_variable("QD_STUB_REPORT", &report);
    }
    void TearDown() override
    {
        for (const char* name : {"QD_STUB_REPORT", "QD_STUB_EXIT_CODE", "QD_STUB_WAIT_FOR"})
            set_variable(name, nullptr);
    }

    static std::string wide_to_utf8(const WideString& wide) { return from_wide(wide.c_str()); }

    WideString stub() const { return wide_path(build_path(QD_CORE_STUB_FILE)); }
    // The stand-in's own name in quotes, one blank and the tail.
    std::string line_with_tail(const std::string& tail) const
    {
        return "\"" + wide_to_utf8(stub()) + "\" " + tail;
    }

    // CreateProcessW on the stand-in (or program); false leaves the error in *error.
    bool start(const WideString& program, const std::string* line, const qd_wchar* directory,
               PROCESS_INFORMATION* process, DWORD* error)
    {
        WideString command_line = line != nullptr ? to_wide(*line) : WideString();
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        *process = PROCESS_INFORMATION{};
        BOOL started = CreateProcessW(program.c_str(), line != nullptr ? &command_line[0] : nullptr,
                                      nullptr, nullptr, FALSE, 0, nullptr, directory, &startup,
                                      process);
        *error = started ? ERROR_SUCCESS : GetLastError();
        return started != FALSE;
    }

    // Starts the stand-in, waits for it and closes its handles; its exit code.
    DWORD run(const std::string* line, const qd_wchar* directory = nullptr)
    {
        PROCESS_INFORMATION process;
        DWORD error = 0;
        EXPECT_TRUE(start(stub(), line, directory, &process, &error)) << "error " << error;
        if (error != ERROR_SUCCESS)
            return 0xFFFFFFFFu;
        EXPECT_TRUE(CloseHandle(process.hThread));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, INFINITE));
        DWORD code = 0xFFFFFFFFu;
        EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
        EXPECT_TRUE(CloseHandle(process.hProcess));
        return code;
    }

    // Has the stand-in run until the file "release" exists and then end with
    // code 42; started, with its thread handle closed. False when it did not start.
    bool start_held(PROCESS_INFORMATION* process)
    {
        hold_until_released();
        std::string line = line_with_tail("");
        DWORD error = 0;
        bool started = start(stub(), &line, nullptr, process, &error);
        EXPECT_TRUE(started) << "error " << error;
        EXPECT_TRUE(!started || CloseHandle(process->hThread));
        return started;
    }
    void hold_until_released()
    {
        std::string code = "42";
        std::string release = wide_to_utf8(wide_path(scratch / "release"));
        set_variable("QD_STUB_EXIT_CODE", &code);
        set_variable("QD_STUB_WAIT_FOR", &release);
    }
    void release() { write_file(scratch / "release", ""); }

    StubReport report() const { return read_stub_report(scratch / "report"); }

    TempDir scratch;
};
