// The file layer on its own: the same tests run on Linux and, cross-built, on Windows.
#include "data/fs/FileSteps.h"
#include "data/fs/Files.h"
#include "data/fs/IoError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Runs the disk layer against a real folder that the fixture makes for each test and removes
// afterwards. A test sets up its files through the layer itself or through plain streams and
// std::filesystem, calls the layer, and then checks contents, kinds, ids or the text of the
// IoError it caught. Names are relative to that folder and become full UTF-8 paths before they
// reach the layer. How much is covered depends on the machine: link checks need the right to make
// symbolic links, and two tests skip under Wine.
constexpr int kNoSuchFile = ERROR_FILE_NOT_FOUND;
#else
constexpr int kNoSuchFile = ENOENT;
#endif

std::string Utf8(const fs::path& path) {
    // In C++20 u8string() gives char8_t text, which does not convert to std::string, so the bytes
    // are copied. On Windows string() would go through the ANSI code page instead.
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

fs::path Path(const std::string& utf8) {
    // A char8_t string is read as UTF-8 on every platform; plain char would be taken in the native
    // narrow encoding, which could spoil "Zoë 1.log" on Windows.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Wine 8 stands in for Windows here with two gaps: it knows no rename with POSIX semantics
// (Windows 10 on NTFS does), so a file held open cannot be replaced; and it keeps no access list,
// it derives one from the POSIX mode.
bool UnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one of Windows does not, so finding it tells the
    // two apart.
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The random number keeps test processes that run side by side out of each other's folder.
        m_root = fs::temp_directory_path() / ("tarvik-files-" + std::to_string(random()));
        fs::create_directories(m_root);
    }
    void TearDown() override {
        // With an error_code remove_all does not throw for a file it cannot remove, so leftovers
        // do not fail the test.
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // An empty rel gives the root folder itself, which is how names("") lists everything a test
    // left there.
    std::string path(const std::string& rel) const { return Utf8(m_root / Path(rel)); }
    void write(const std::string& rel, const std::string& bytes) const {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the next call. Binary mode keeps Windows from changing line ends.
        std::ofstream(Path(path(rel)), std::ios::binary) << bytes;
    }
    std::string read(const std::string& rel) const {
        // A file that cannot be opened reads as an empty string here, not as an error.
        std::ifstream in(Path(path(rel)), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> names(const std::string& rel) const {
        std::vector<std::string> found;
        for (const disk::Entry& e : disk::ListFolder(path(rel)))
            found.push_back(e.name);
        // Folders list their entries in no fixed order, so the names are sorted to compare with a
        // literal.
        std::sort(found.begin(), found.end());
        return found;
    }
    // A symbolic link at rel to target; false where the system lets this user make none.
    bool link(const std::string& target, const std::string& rel) const {
        std::error_code error;
        fs::create_symlink(Path(path(target)), Path(path(rel)), error);
        return !error;
    }

    fs::path m_root;
};

// The error's cause, after the file's name.
template <class F> std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const IoError& e) {
        // This is the whole text, file name first, so callers compare it with the path, ": " and
        // the cause.
        return e.what();
    }
    return "no error";
}

TEST_F(Files, ReplacingWritesTheWholeFileAndLeavesNoTemporary) {
    disk::Replace(path("a.sdf"), "first");
    disk::Replace(path("a.sdf"), "second, longer");
    EXPECT_EQ(read("a.sdf"), "second, longer");
    EXPECT_EQ(names(""), std::vector<std::string>{"a.sdf"});
}

TEST_F(Files, AFileHeldOpenIsStillRenamedAndRemoved) {
    // The day log stays open between syncs and the journal may be read while it is cut: no
    // open of the layer may stand in the way of a rename or a removal.
    disk::Replace(path("held.sdf"), "old");
    disk::File moved = disk::Open(path("held.sdf"), disk::Access::Sync, Links::Refuse);
    disk::RenameOver(path("held.sdf"), path("moved.sdf"));
    EXPECT_EQ(read("moved.sdf"), "old");
    EXPECT_TRUE(disk::RemoveFile(path("moved.sdf")));
    moved.close(); // Windows before 10 frees the name only then
    EXPECT_FALSE(disk::RemoveFile(path("moved.sdf")));
}

TEST_F(Files, AFileHeldOpenIsStillReplaced) {
    if (UnderWine())
        GTEST_SKIP() << "no rename with POSIX semantics under Wine";
    disk::Replace(path("held.sdf"), "old");
    disk::File held = disk::Open(path("held.sdf"), disk::Access::Read, Links::Refuse);
    disk::Replace(path("held.sdf"), "new");
    EXPECT_EQ(read("held.sdf"), "new");
}

TEST_F(Files, AppendedBytesAreSyncedThroughAnotherOpenAndCutBack) {
    disk::File log = disk::Open(path("20260101.log"), disk::Access::Append, Links::Refuse);
    log.writeAll("one\r\n");
    log.writeAll("two\r\n");
    log.close();
    // The drain syncs what it wrote through an open of its own, long after the append.
    disk::File sync = disk::Open(path("20260101.log"), disk::Access::Sync, Links::Refuse);
    sync.syncData();
    sync.close();
    disk::File journal = disk::Open(path("20260101.log"), disk::Access::Write, Links::Refuse);
    // Two lines of three letters with CR and LF are 5 bytes each. Cutting to 5 keeps "one\r\n",
    // and the next append must land at that new end.
    EXPECT_EQ(journal.size(), 10);
    journal.truncate(5);
    journal.close();
    disk::File more = disk::Open(path("20260101.log"), disk::Access::Append, Links::Refuse);
    more.writeAll("three\r\n");
    more.sync();
    more.close();
    EXPECT_EQ(read("20260101.log"), "one\r\nthree\r\n");
}

TEST_F(Files, ReadsAtAnOffsetStopAtTheEnd) {
    write("x.log", "0123456789");
    disk::File file = disk::Open(path("x.log"), disk::Access::Read, Links::Refuse);
    char buffer[8] = {};
    // From offset 6 of 10 bytes only 4 are left, although 8 are asked for.
    EXPECT_EQ(file.readAt(6, buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(file.readAt(10, buffer, sizeof buffer), 0u);
    // The reads at an offset have not moved the position of read(), so it starts at byte 0 and the
    // next call gets the remaining 6.
    EXPECT_EQ(file.read(4), "0123");
    EXPECT_EQ(file.read(100), "456789");
}

TEST_F(Files, AFileKeepsItsIdUntilItIsReplaced) {
    disk::Replace(path("d.log"), "a");
    // This File lives for one statement only, so the id compared below belongs to the file on disk
    // and not to an open handle.
    const disk::FileId first = disk::Open(path("d.log"), disk::Access::Read, Links::Refuse).id();
    EXPECT_TRUE(first.known()) << "zero means not known yet";
    EXPECT_EQ(disk::StatusOf(path("d.log")).id, first);
    disk::File append = disk::Open(path("d.log"), disk::Access::Append, Links::Refuse);
    append.writeAll("b");
    EXPECT_EQ(append.id(), first);
    append.close();
    disk::Replace(path("d.log"), "c");
    // The new file is made while the old one still exists, so the two cannot share an id.
    EXPECT_NE(disk::StatusOf(path("d.log")).id, first);
}

TEST_F(Files, WhatANameIsWithoutFollowingIt) {
    write("file.log", "12345");
    fs::create_directory(Path(path("Logs")));
    EXPECT_EQ(disk::StatusOf(path("missing")).kind, disk::Kind::Missing);
    // Windows reports a missing parent with another error than a missing file; both must come out
    // as Missing.
    EXPECT_EQ(disk::StatusOf(path("missing/deeper")).kind, disk::Kind::Missing);
    EXPECT_EQ(disk::StatusOf(path("Logs")).kind, disk::Kind::Folder);
    const disk::Status file = disk::StatusOf(path("file.log"));
    EXPECT_EQ(file.kind, disk::Kind::File);
    EXPECT_EQ(file.size, 5);
    // The bound is September 2020 in nanoseconds, 1.6e18. A time left in seconds, or in Windows'
    // 100 ns steps since 1601 (about 1.3e17), would fall below it.
    EXPECT_GT(file.modifiedNs, 1'600'000'000LL * 1'000'000'000LL) << "since 1970";
    if (link("Logs", "00AB")) {
        EXPECT_EQ(disk::StatusOf(path("00AB")).kind, disk::Kind::Link);
    }
}

TEST_F(Files, AFolderListsItsEntriesWithTheirKinds) {
    write("Zoë 1.log", "");
    fs::create_directory(Path(path("00AB")));
    const bool linked = link("00AB", "00AC");
    std::vector<std::pair<std::string, disk::Kind>> found;
    for (const disk::Entry& e : disk::ListFolder(path("")))
        found.emplace_back(e.name, e.kind);
    std::sort(found.begin(), found.end());
    std::vector<std::pair<std::string, disk::Kind>> expected{{"00AB", disk::Kind::Folder},
                                                             {"Zoë 1.log", disk::Kind::File}};
    // The link leads to a folder but must be listed as a link. It goes in second because 00AC
    // sorts between the other two names.
    if (linked)
        expected.insert(expected.begin() + 1, {"00AC", disk::Kind::Link});
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(disk::ListFolder(path("missing")).empty());
}

TEST_F(Files, NothingIsOpenedOrMadeThroughALink) {
    write("target.log", "secret");
    fs::create_directory(Path(path("folder")));
    if (!link("target.log", "link.log") || !link("nowhere.log", "dangling.log"))
        GTEST_SKIP() << "this user may not make symbolic links";
    const std::string refused = std::string(": ") + kLinkRefused;
    EXPECT_EQ(ErrorOf([&] { disk::Open(path("link.log"), disk::Access::Read, Links::Refuse); }),
              path("link.log") + refused);
    // Append creates a missing file, so following this link would make nowhere.log; the next check
    // shows that it did not.
    EXPECT_EQ(
        ErrorOf([&] { disk::Open(path("dangling.log"), disk::Access::Append, Links::Refuse); }),
        path("dangling.log") + refused);
    EXPECT_EQ(disk::StatusOf(path("nowhere.log")).kind, disk::Kind::Missing);
    EXPECT_EQ(ErrorOf([&] { disk::Replace(path("link.log"), "x"); }), path("link.log") + refused);
    EXPECT_EQ(read("target.log"), "secret");
    EXPECT_EQ(disk::Open(path("link.log"), disk::Access::Read, Links::Follow).read(10), "secret");
}

TEST_F(Files, AFolderIsNoFileAndTheErrorsNameTheFile) {
    fs::create_directory(Path(path("Systems")));
    for (const disk::Access access : {disk::Access::Read, disk::Access::Append}) {
        const std::string error =
            ErrorOf([&] { disk::Open(path("Systems"), access, Links::Refuse); });
        EXPECT_EQ(error.rfind(path("Systems") + ": ", 0), 0u) << error;
    }
    EXPECT_EQ(ErrorOf([&] { disk::Replace(path("Systems"), "x"); }),
              path("Systems") + ": " + kNotRegular);
    const std::string missing =
        ErrorOf([&] { disk::Open(path("none.sdf"), disk::Access::Read, Links::Refuse); });
    EXPECT_EQ(missing, path("none.sdf") + ": " + disk::ErrorText(kNoSuchFile));
    // The folder is missing, yet the error must name the file asked for and not a temporary one.
    EXPECT_EQ(ErrorOf([&] { disk::Replace(path("none/x.sdf"), "x"); }).rfind(path("none/x.sdf"), 0),
              0u);
    EXPECT_EQ(names("Systems"), std::vector<std::string>{}) << "no temporary left";
}

TEST_F(Files, FoldersAreMadeWithTheirParentsUnlessAFileIsInTheWay) {
    disk::MakeOwnFolders(path("Logs/00AB"));
    disk::MakeOwnFolders(path("Logs/00AB")); // already there
    EXPECT_EQ(disk::StatusOf(path("Logs/00AB")).kind, disk::Kind::Folder);
    write("Logs/00AC", "");
    // The file in the way is 00AC, but the error names the whole folder that was asked for.
    const std::string error = ErrorOf([&] { disk::MakeOwnFolders(path("Logs/00AC/x")); });
    EXPECT_EQ(error.rfind(path("Logs/00AC/x") + ": Cannot create the folder: ", 0), 0u) << error;
}

// Leaves the file to its owner alone, or opens it to others as well: the mode on POSIX, the
// access list on Windows.
bool SetAccess(const std::string& name, bool others) {
#ifdef _WIN32
    std::wstring wide(name.begin(), name.end());
    EXPLICIT_ACCESS_W entries[2]{};
    const wchar_t* const trustees[2] = {L"CURRENT_USER", L"Everyone"};
    for (int i = 0; i < 2; ++i) {
        entries[i].grfAccessPermissions = i == 0 ? GENERIC_ALL : GENERIC_READ;
        entries[i].grfAccessMode = i == 0 ? SET_ACCESS : GRANT_ACCESS;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_NAME;
        entries[i].Trustee.ptstrName = const_cast<wchar_t*>(trustees[i]);
    }
    PACL acl = nullptr;
    // Everyone is the second entry, so a count of 1 leaves it out. With no old list passed in, the
    // result holds these entries alone.
    if (::SetEntriesInAclW(others ? 2 : 1, entries, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    // The protected flag cuts off entries inherited from the folder, which could otherwise still
    // let others read the file.
    const DWORD set =
        ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, acl, nullptr);
    ::LocalFree(acl);
    return set == ERROR_SUCCESS;
#else
    return ::chmod(name.c_str(), others ? 0644 : 0600) == 0;
#endif
}

TEST_F(Files, ASecretOthersMayReadIsNotPrivate) {
    write("password", "s3cret");
    std::string why;
    EXPECT_TRUE(disk::IsPrivate(path("missing"), why)) << "the read names it";
    if (UnderWine())
        GTEST_SKIP() << "Wine keeps no access list";
    ASSERT_TRUE(SetAccess(path("password"), true));
    EXPECT_FALSE(disk::IsPrivate(path("password"), why));
    EXPECT_FALSE(why.empty());
    ASSERT_TRUE(SetAccess(path("password"), false));
    why.clear();
    EXPECT_TRUE(disk::IsPrivate(path("password"), why)) << why;
    // The target is private by now, so the refusal is due to the link itself.
    if (link("password", "linked")) {
        EXPECT_FALSE(disk::IsPrivate(path("linked"), why));
        EXPECT_NE(why.find("link"), std::string::npos) << why;
    }
}

// Records the steps a change makes, as the crash-point tests see them.
struct StepLog : IFileSteps {
    std::vector<std::string> steps;
    void Before(FileStep step, const std::string&, const std::string&) override {
        static const char* const kNames[] = {"create", "write",  "truncate",   "sync",
                                             "rename", "remove", "sync folder"};
        // The step's number is the index, so kNames must keep the order of FileStep and grow with
        // it.
        steps.push_back(kNames[static_cast<int>(step)]);
    }
    void After(FileStep, const std::string&) override {}
};

TEST_F(Files, AReplaceIsSyncedBeforeItIsRenamedAndTheFolderAfter) {
    StepLog log;
    WatchFileSteps(&log);
    disk::Replace(path("s.sdf"), "x");
    disk::File append = disk::Open(path("s.log"), disk::Access::Append, Links::Refuse);
    append.writeAll("y");
    append.syncData();
    // The log is a local variable, so the watch must end before it goes out of scope.
    WatchFileSteps(nullptr);
    // The first five steps are the replace. The last three are the append to a new file, which
    // syncs its data but not the folder.
    EXPECT_EQ(log.steps, (std::vector<std::string>{"create", "write", "sync", "rename",
                                                   "sync folder", "create", "write", "sync"}));
}

} // namespace
