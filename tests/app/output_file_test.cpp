// SPDX-License-Identifier: MIT
// OutputFile: whole files through a temporary and a rename, every failure said.
#include "app/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace deckhand::test {
namespace {

namespace fs = std::filesystem;

struct Folder {
    Folder() {
        char name[] = "/tmp/deckhand-output-XXXXXX";
        path = ::mkdtemp(name) != nullptr ? name : "";
    }
    ~Folder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path))
            out.push_back(entry.path().filename().string());
        return out;
    }
    std::string path;
};

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(OutputFile, TheOldFileStaysUntilTheNewOneIsWhole) {
    Folder folder;
    const std::string path = folder.path + "/report.xml";
    std::ofstream(path) << "old";
    OutputFile file;
    ASSERT_TRUE(file.open(path)) << file.error();
    ASSERT_TRUE(file.write("new, "));
    EXPECT_EQ(contents(path), "old");
    ASSERT_TRUE(file.write("whole"));
    ASSERT_TRUE(file.commit()) << file.error();
    EXPECT_EQ(contents(path), "new, whole");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"report.xml"});
}

TEST(OutputFile, AnAbandonedFileLeavesNoTemporaryAndTheOldFile) {
    Folder folder;
    const std::string path = folder.path + "/report.xml";
    std::ofstream(path) << "old";
    {
        OutputFile file;
        ASSERT_TRUE(file.open(path));
        ASSERT_TRUE(file.write("half"));
    }
    EXPECT_EQ(contents(path), "old");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"report.xml"});
}

struct FailureCase {
    const char* name;
    std::string path; // "@" stands for the folder
    const char* said;
};

class OutputFileFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OutputFileFailure, IsSaid) {
    Folder folder;
    std::string path = GetParam().path;
    if (path.front() == '@') path = folder.path + path.substr(1);
    std::string error;
    EXPECT_FALSE(writeWholeFile(path, std::string(10000, 'x'), error));
    EXPECT_EQ(error.rfind("cannot write " + path + ": ", 0), 0U) << error;
    EXPECT_NE(error.find(GetParam().said), std::string::npos) << error;
    EXPECT_TRUE(folder.names().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputFileFailure,
    ::testing::Values(FailureCase{"AFullDevice", "/dev/full", "No space left on device"},
                      FailureCase{"NoSuchFolder", "@/no/such.xml", "No such file or directory"},
                      FailureCase{"AFolder", "@", "Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputFile, AStreamIsWrittenInPlaceAndNotThroughALinkOutOfItsFolder) {
    Folder folder;
    Folder other;
    const std::string outside = other.path + "/elsewhere";
    std::ofstream(outside) << "keep";
    const std::string link = folder.path + "/log";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    OutputFile refused;
    EXPECT_FALSE(refused.open(link, OutputFile::Mode::Stream));
    EXPECT_EQ(contents(outside), "keep");

    const std::string plain = folder.path + "/plain.log";
    OutputFile stream;
    ASSERT_TRUE(stream.open(plain, OutputFile::Mode::Stream)) << stream.error();
    ASSERT_TRUE(stream.write("line 1\n"));
    EXPECT_EQ(contents(plain), "line 1\n") << "readable while it grows";
    ASSERT_TRUE(stream.commit());
}

TEST(OutputFile, AFifoWithNoReaderFailsAtOnceEitherWay) {
    Folder folder;
    const std::string fifo = folder.path + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const OutputFile::Mode mode : {OutputFile::Mode::Replace, OutputFile::Mode::Stream}) {
        OutputFile file;
        EXPECT_FALSE(file.open(fifo, mode));
        EXPECT_EQ(file.errorNumber(), EPIPE) << file.error();
        EXPECT_EQ(file.error(), "cannot write " + fifo + ": a FIFO with no reader: Broken pipe");
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"fifo"});
}

TEST(OutputFile, AStreamFollowsOnlyItsOwnLinkToAFileBeside) {
    Folder folder;
    const std::string beside = folder.path + "/today.log";
    std::ofstream(beside) << "old\n";
    const std::string link = folder.path + "/watch.log";
    ASSERT_EQ(::symlink("today.log", link.c_str()), 0);
    {
        OutputFile own;
        ASSERT_TRUE(own.open(link, OutputFile::Mode::Stream)) << own.error();
        ASSERT_TRUE(own.write("new\n"));
        ASSERT_TRUE(own.commit());
    }
    EXPECT_EQ(contents(beside), "new\n");
    // A link to a folder, or to nothing, is not a file beside.
    const std::string toFolder = folder.path + "/folder.log";
    ASSERT_EQ(::symlink(".", toFolder.c_str()), 0);
    const std::string dangling = folder.path + "/dangling.log";
    ASSERT_EQ(::symlink("nothing-here", dangling.c_str()), 0);
    for (const std::string& path : {toFolder, dangling}) {
        OutputFile refused;
        EXPECT_FALSE(refused.open(path, OutputFile::Mode::Stream)) << path;
        EXPECT_EQ(refused.errorNumber(), ELOOP) << refused.error();
    }
    EXPECT_FALSE(fs::exists(folder.path + "/nothing-here"));
    if (::geteuid() == 0) {
        // Someone else's link, in a folder anyone may write to, is never followed.
        ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        OutputFile refused;
        EXPECT_FALSE(refused.open(link, OutputFile::Mode::Stream));
        EXPECT_NE(refused.error().find("a symbolic link made by another user"), std::string::npos)
            << refused.error();
        EXPECT_EQ(contents(beside), "new\n");
    }
}

struct SamePathCase {
    const char* name;
    const char* a; // in the folder; "@" links are made by the test
    const char* b;
    OutputFile::Mode mode;
    bool same;
};

class SameOutputPath : public ::testing::TestWithParam<SamePathCase> {};

TEST_P(SameOutputPath, TellsWhereAWriteLands) {
    Folder folder;
    ::mkdir((folder.path + "/sub").c_str(), 0700);
    std::ofstream(folder.path + "/file") << "x";
    std::ofstream(folder.path + "/other") << "y";
    ASSERT_EQ(::symlink("file", (folder.path + "/link").c_str()), 0);
    ASSERT_EQ(::link((folder.path + "/file").c_str(), (folder.path + "/hard").c_str()), 0);
    const SamePathCase& c = GetParam();
    EXPECT_EQ(sameOutputPath(folder.path + "/" + c.a, folder.path + "/" + c.b, c.mode), c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SameOutputPath,
    ::testing::Values(
        SamePathCase{"OneText", "new", "new", OutputFile::Mode::Replace, true},
        SamePathCase{"ThroughAFolderAndBack", "new", "sub/../new", OutputFile::Mode::Replace, true},
        SamePathCase{"TwoNames", "new", "sub/new", OutputFile::Mode::Replace, false},
        SamePathCase{"AHardLink", "file", "hard", OutputFile::Mode::Replace, true},
        SamePathCase{"TwoFiles", "file", "other", OutputFile::Mode::Replace, false},
        // A report replaces the link itself; a stream writes where it leads.
        SamePathCase{"AReplacedLinkIsItsOwn", "link", "file", OutputFile::Mode::Replace, false},
        SamePathCase{"AStreamsLinkIsItsTarget", "link", "file", OutputFile::Mode::Stream, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A service's log opened again (a restart, a reopen) keeps what it held; a
// stream starts afresh; neither follows a link out of its folder.
TEST(OutputFile, AnAppendedLogKeepsWhatItHeld) {
    Folder folder;
    const std::string path = folder.path + "/service.log";
    for (const char* line : {"first\n", "second\n"}) {
        OutputFile log;
        ASSERT_TRUE(log.open(path, OutputFile::Mode::Append)) << log.error();
        ASSERT_TRUE(log.write(line));
        ASSERT_TRUE(log.commit());
    }
    EXPECT_EQ(contents(path), "first\nsecond\n");
    OutputFile stream;
    ASSERT_TRUE(stream.open(path, OutputFile::Mode::Stream));
    ASSERT_TRUE(stream.write("third\n"));
    ASSERT_TRUE(stream.commit());
    EXPECT_EQ(contents(path), "third\n");

    Folder other;
    const std::string outside = other.path + "/elsewhere";
    std::ofstream(outside) << "keep";
    const std::string link = folder.path + "/link.log";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    OutputFile refused;
    EXPECT_FALSE(refused.open(link, OutputFile::Mode::Append));
    EXPECT_EQ(contents(outside), "keep");
}

} // namespace
} // namespace deckhand::test
