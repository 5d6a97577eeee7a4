// The protected-file functions on their own and the observer that the
// protect object passes on: a full disk, a wrong key seed, progress and
// cancellation, the output's mode and name, and what inspection says.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/text/LinkTarget.h"
#include "protect/ProtectMediaFile.h"
#include "rights/ContentKey.h"
#include "rights/HeaderBuilder.h"
#include "rights/ProtectedFile.h"
#include "rights/RightsErrors.h"
#include "tests/objects/ObjectsTestSupport.h"

namespace objects_test {
namespace {

class ProtectedFile : public CObjectsTest {
protected:
    void SetUp() override {
        CObjectsTest::SetUp();
        if (!HaveFfmpeg() || SmallMediaFile().empty()) {
            GTEST_SKIP() << "ffmpeg/ffprobe not available";
        }
        m_input = SmallMediaFile();
        m_media = ReadFileBytes(m_input);
    }

    // A signed header for the content ID and its content key.
    void MakeHeader(const std::u16string& contentId, std::u16string& text, CContentKey& key) {
        ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(m_secrets->m_seed, contentId, key)));
        CHeaderBuilder builder;
        ASSERT_TRUE(SUCCEEDED(builder.SetContentId(contentId)));
        ASSERT_TRUE(SUCCEEDED(builder.SetKeyId(contentId)));
        ASSERT_TRUE(SUCCEEDED(
            builder.SetLicenceUrl(u"http://license.example.com/drm/drm.aspx?id=1&dlgx=2")));
        ASSERT_TRUE(SUCCEEDED(builder.TakeContentKey(key)));
        ASSERT_TRUE(SUCCEEDED(builder.Sign(m_secrets->m_signingKey)));
        ASSERT_TRUE(SUCCEEDED(builder.GetHeaderText(text)));
    }

    // The message for a status, which must name the phrase.
    static void ExpectMessage(HRESULT hr, const char* phrase) {
        const std::string message = MakeErrorMessage(hr);
        EXPECT_NE(message.find(phrase), std::string::npos) << message;
    }

    std::string m_input;
    std::vector<std::uint8_t> m_media;
};

// A tiny tmpfs: the protected copy does not fit, so the disk fills up part
// way. Needs the right to mount; skipped without it.
TEST_F(ProtectedFile, AFullDiskLeavesNothingBehind) {
    const std::string folder = *m_dir / "full";
    std::filesystem::create_directory(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct CUnmount {
        std::string path;
        ~CUnmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{folder};
    ASSERT_GT(m_media.size(), 64u * 1024) << "the test file fits the small disk";
    const std::string output = folder + "/clip_drm.wmv";
    const std::vector<std::uint8_t> earlier(1000, 'e');
    WriteFileBytes(output, earlier);

    std::string err;
    EXPECT_EQ(Protect(m_input, output, &err), E_FAIL);
    EXPECT_NE(err.find("The disk is full"), std::string::npos) << err;
    EXPECT_NE(err.find("/clip_drm.wmv"), std::string::npos) << "the message names no file: " << err;
    EXPECT_EQ(ReadFileBytes(output), earlier);
    EXPECT_EQ(ListFolder(folder), std::set<std::string>{"clip_drm.wmv"});

    std::u16string header;
    CContentKey key;
    MakeHeader(u"V1", header, key);
    std::remove(output.c_str());
    const HRESULT hr = ProtectToFile(m_input, output, header, key);
    EXPECT_EQ(hr, RIGHTS_E_DISK_FULL);
    ExpectMessage(hr, "No space left on device");
    EXPECT_TRUE(ListFolder(folder).empty());
}

// A folder that cannot be written: read-only when we may mount, else
// without write permission (which does not stop the superuser).
TEST_F(ProtectedFile, AnUnwritableOutputFolderIsNamed) {
    const std::string folder = *m_dir / "locked";
    std::filesystem::create_directory(folder);
    const bool mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV,
                                 "size=16k") == 0;
    struct CUnmount {
        std::string path;
        bool mounted;
        ~CUnmount() {
            if (mounted) {
                ::umount2(path.c_str(), MNT_DETACH);
            }
            ::chmod(path.c_str(), 0755);
        }
    } unmount{folder, mounted};
    if (!mounted) {
        if (::geteuid() == 0) {
            GTEST_SKIP() << "cannot mount a read-only tmpfs, and permissions do not bind root";
        }
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    }
    std::string err;
    EXPECT_EQ(Protect(m_input, folder + "/clip_drm.wmv", &err), E_FAIL);
    EXPECT_NE(err.find("The output folder is not writable"), std::string::npos) << err;
    EXPECT_NE(err.find("/locked"), std::string::npos) << err;
    EXPECT_TRUE(ListFolder(folder).empty());
}

TEST_F(ProtectedFile, RestoringWithAnotherSeedIsRefused) {
    const std::string protectedCopy = *m_dir / "clip_drm.wmv";
    std::string err;
    ASSERT_EQ(Protect(m_input, protectedCopy, &err), S_OK) << err;
    const std::vector<std::uint8_t> protectedBytes = ReadFileBytes(protectedCopy);

    CKeySeed otherSeed;
    ASSERT_TRUE(SUCCEEDED(CKeySeed::Generate(otherSeed)));
    const std::string restored = *m_dir / "restored.wmv";
    const HRESULT hr = DecryptProtectedFile(protectedCopy, restored, otherSeed);
    EXPECT_EQ(hr, RIGHTS_E_SEED_MISMATCH);
    const std::string message = MakeErrorMessage(hr);
    EXPECT_NE(message.find("does not match this file"), std::string::npos) << message;
    EXPECT_EQ(message.find(otherSeed.Text()), std::string::npos);
    EXPECT_EQ(message.find(m_secrets->m_seedText), std::string::npos);
    EXPECT_FALSE(PathExists(restored));
    EXPECT_EQ(ListFolder(m_dir->Root()), (std::set<std::string>{"clip_drm.wmv", "conf.ini"}));
    EXPECT_EQ(ReadFileBytes(protectedCopy), protectedBytes);

    // A file that is not protected has nothing to restore.
    EXPECT_EQ(DecryptProtectedFile(m_input, restored, m_secrets->m_seed), RIGHTS_E_NOT_PROTECTED);
    EXPECT_FALSE(PathExists(restored));
}

// The observer handed to ProtectMediaFile reaches the protect object, which
// reports its progress to it and stops when it cancels; the display name is
// what the messages of a failure call the input.
TEST_F(ProtectedFile, TheRoutinesObserverSeesProgressCancelsAndNamesTheInput) {
    const std::string url = LicenceUrl("V12345");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const CProtectObserver watching{
        [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); }};
    ASSERT_EQ(ProtectMediaFile(m_input.c_str(), (*m_dir / "a.wmv").c_str(), url.c_str(), "V12345",
                               &watching, nullptr),
              S_OK);
    ASSERT_FALSE(calls.empty());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].second, m_media.size());
        EXPECT_LE(calls[i].first, calls[i].second);
        if (i > 0) {
            EXPECT_GE(calls[i].first, calls[i - 1].first);
        }
    }
    EXPECT_EQ(calls.back().first, m_media.size());

    // Another run without an observer tells the first one nothing.
    const std::size_t seen = calls.size();
    std::string err;
    ASSERT_EQ(Protect(m_input, *m_dir / "c.wmv", &err), S_OK) << err;
    EXPECT_EQ(calls.size(), seen);

    std::atomic<bool> cancel{true};
    const CProtectObserver cancelling{nullptr, &cancel};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ProtectMediaFile(m_input.c_str(), (*m_dir / "b.wmv").c_str(), url.c_str(), "V12345",
                               &cancelling, nullptr),
              E_FAIL);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cancelled"), std::string::npos) << err;
    EXPECT_FALSE(PathExists(*m_dir / "b.wmv"));

    // A truncated input named by its display name, in the error line and in
    // the box alike; the path it was read through appears in neither.
    const std::string truncated = *m_dir / "cut.wmv";
    std::vector<std::uint8_t> half(m_media.begin(), m_media.begin() + m_media.size() / 2);
    WriteFileBytes(truncated, half);
    const std::string shown = "/watched/source/clip 1.wmv";
    m_ui->Clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ProtectMediaFile(truncated.c_str(), (*m_dir / "d.wmv").c_str(), url.c_str(), "V12345",
                               nullptr, shown.c_str()),
              E_FAIL);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\"" + shown + "\""), std::string::npos) << err;
    EXPECT_EQ(err.find(truncated), std::string::npos) << err;
    ASSERT_EQ(m_ui->Boxes().size(), 1u);
    EXPECT_NE(m_ui->Boxes()[0].text.find(shown), std::string::npos) << m_ui->Boxes()[0].text;
    EXPECT_EQ(ListFolder(m_dir->Root()),
              (std::set<std::string>{"a.wmv", "c.wmv", "conf.ini", "cut.wmv"}));
}

// A successful run replaces an earlier output and gives the new file the
// mode the file-creation mask allows; names may hold spaces and Chinese.
TEST_F(ProtectedFile, OutputReplacesTheEarlierOneWithTheUsualMode) {
    const std::string output = *m_dir / "视频 第1集_drm.wmv";
    WriteFileBytes(output, std::vector<std::uint8_t>(10, 'x'));
    const mode_t previousMask = ::umask(027);
    std::string err;
    const HRESULT hr = Protect(m_input, output, &err, "视频 1&2");
    ::umask(previousMask);
    ASSERT_EQ(hr, S_OK) << err;
    struct stat info;
    ASSERT_EQ(::stat(output.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_GT(static_cast<std::size_t>(info.st_size), m_media.size());
    EXPECT_EQ(ListFolder(m_dir->Root()), (std::set<std::string>{"conf.ini", "视频 第1集_drm.wmv"}));

    CProtectedFileInfo protectedInfo;
    ASSERT_EQ(InspectProtectedFile(output, protectedInfo), S_OK);
    EXPECT_EQ(protectedInfo.protection.header.ContentId(), u"视频 1&2");
    // The container's ASCII view of the key ID: printable ASCII as it is,
    // everything else percent-encoded UTF-8.
    EXPECT_EQ(protectedInfo.protection.keyIdField, "%E8%A7%86%E9%A2%91%201&2");
}

// An observer that keeps existing files has the copy placed only under a
// free name: a file or a dangling link at the name stays as it was.
TEST_F(ProtectedFile, KeepingExistingFilesRefusesATakenNameAndLeavesItAlone) {
    std::u16string header;
    CContentKey key;
    MakeHeader(u"V1", header, key);
    CProtectObserver observer;
    observer.keepExisting = true;
    const std::string taken = *m_dir / "taken.wmv";
    WriteFileBytes(taken, std::vector<std::uint8_t>(10, 'x'));
    const std::string dangling = *m_dir / "dangling.wmv";
    ASSERT_EQ(::symlink("nowhere.wmv", dangling.c_str()), 0);
    for (const std::string& output : {taken, dangling}) {
        SCOPED_TRACE(output);
        const HRESULT hr = ProtectToFile(m_input, output, header, key, &observer);
        EXPECT_EQ(hr, RIGHTS_E_OUTPUT_INVALID);
        ExpectMessage(hr, "already exists; it is not replaced");
    }
    EXPECT_EQ(ReadFileText(taken), std::string(10, 'x'));
    EXPECT_EQ(ReadLinkTarget(dangling), "nowhere.wmv");
    const std::string free = *m_dir / "free.wmv";
    EXPECT_EQ(ProtectToFile(m_input, free, header, key, &observer), S_OK);
    EXPECT_EQ(ListFolder(m_dir->Root()),
              (std::set<std::string>{"conf.ini", "dangling.wmv", "free.wmv", "taken.wmv"}));
}

TEST_F(ProtectedFile, AHeaderAndKeyThatDoNotBelongTogetherAreRefused) {
    std::u16string header;
    CContentKey key;
    MakeHeader(u"V1", header, key);
    CContentKey otherKey;
    ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(m_secrets->m_seed, u"V2", otherKey)));
    const std::string output = *m_dir / "out.wmv";

    HRESULT hr = ProtectToFile(m_input, output, header, otherKey);
    EXPECT_EQ(hr, RIGHTS_E_KEY_MISMATCH);
    ExpectMessage(hr, "does not match");
    hr = ProtectToFile(m_input, output, header.substr(0, header.size() - 3), key);
    EXPECT_EQ(hr, RIGHTS_E_HEADER_INVALID);
    hr = ProtectToFile(m_input, output, header, CContentKey());
    EXPECT_EQ(hr, RIGHTS_E_CONTENT_KEY_INVALID);
    EXPECT_FALSE(PathExists(output));

    // A leading byte-order mark is allowed and not stored twice.
    ASSERT_EQ(ProtectToFile(m_input, output, u"\uFEFF" + header, key), S_OK);
    CProtectedFileInfo info;
    ASSERT_EQ(InspectProtectedFile(output, info), S_OK);
    EXPECT_EQ(info.protection.headerText, header);
}

// File Size of version 2 grows by the two objects and shrinks by them on
// restoring, so an input whose File Size is below its real size (bytes after
// the last object) comes back exactly; version 1, kept for its readers,
// sets File Size to the output's size and restores it from the record (the
// first version took no input with trailing bytes).
TEST_F(ProtectedFile, BothVersionsRestoreTheirInputExactlyTrailingBytesIncluded) {
    std::vector<std::uint8_t> trailing = m_media;
    for (char c : std::string("a cut download, resumed")) {
        trailing.push_back(static_cast<std::uint8_t>(c));
    }
    const std::string input = *m_dir / "trailing.wmv";
    WriteFileBytes(input, trailing);
    for (const unsigned version : {2u, 1u}) {
        SCOPED_TRACE(version);
        CContentKey key;
        ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(m_secrets->m_seed, u"V1", key)));
        CSigningKey legacy;
        ASSERT_TRUE(SUCCEEDED(CSigningKey::GenerateLegacy(legacy)));
        CHeaderBuilder builder;
        ASSERT_TRUE(SUCCEEDED(builder.SetVersion(version)));
        ASSERT_TRUE(SUCCEEDED(builder.SetContentId(u"V1")));
        ASSERT_TRUE(SUCCEEDED(builder.SetKeyId(u"V1")));
        ASSERT_TRUE(SUCCEEDED(builder.SetLicenceUrl(u"http://l.example/?id=100%25")));
        ASSERT_TRUE(SUCCEEDED(builder.TakeContentKey(key)));
        ASSERT_TRUE(SUCCEEDED(builder.Sign(version == 1 ? legacy : m_secrets->m_signingKey)));
        std::u16string header;
        ASSERT_TRUE(SUCCEEDED(builder.GetHeaderText(header)));
        const std::string output = *m_dir / "trailing_drm.wmv";
        const std::string& source = version == 2 ? input : m_input;
        const HRESULT protectedStatus = ProtectToFile(source, output, header, key);
        ASSERT_EQ(protectedStatus, S_OK) << MakeErrorMessage(protectedStatus);

        CProtectedFileInfo info;
        const HRESULT inspected = InspectProtectedFile(output, info);
        ASSERT_EQ(inspected, S_OK) << MakeErrorMessage(inspected);
        EXPECT_EQ(info.protection.header.Version(), version);
        EXPECT_EQ(info.protection.record.version, version);
        EXPECT_EQ(info.protection.nonceSigned, version == 2);
        EXPECT_EQ(info.protection.originalSizeFromFileSize, version == 2);
        EXPECT_EQ(info.protection.record.originalFileSize, m_media.size());
        // The URL's own escape stays an escape in both versions.
        EXPECT_EQ(info.protection.licenceUrlField, "http://l.example/?id=100%25");
        if (version == 2) {
            EXPECT_EQ(info.protection.record.nonce, builder.Nonce());
        }

        const std::string restored = *m_dir / "restored.wmv";
        const HRESULT restoredStatus =
            DecryptProtectedFile(output, restored, m_secrets->m_seed,
                                 (version == 1 ? legacy : m_secrets->m_signingKey).PublicKey());
        ASSERT_EQ(restoredStatus, S_OK) << MakeErrorMessage(restoredStatus);
        EXPECT_TRUE(ReadFileBytes(restored) == (version == 2 ? trailing : m_media))
            << "the restored file differs";
        std::remove(restored.c_str());
        std::remove(output.c_str());
    }
}

TEST_F(ProtectedFile, InspectionOfWhatIsNotAProtectableFile) {
    CProtectedFileInfo info;
    const std::string notAsf = *m_dir / "conf.ini";
    HRESULT hr = InspectProtectedFile(notAsf, info);
    EXPECT_EQ(hr, RIGHTS_E_NOT_ASF);
    ExpectMessage(hr, "conf.ini");
    EXPECT_EQ(InspectProtectedFile(*m_dir / "missing.wmv", info), RIGHTS_E_INPUT_MISSING);
    EXPECT_EQ(InspectProtectedFile(m_dir->Root(), info), RIGHTS_E_INPUT_NOT_FILE);
    hr = InspectProtectedFile("", info);
    EXPECT_EQ(hr, RIGHTS_E_INPUT_MISSING);
    ExpectMessage(hr, "No input file was given");
}

}  // namespace
}  // namespace objects_test
