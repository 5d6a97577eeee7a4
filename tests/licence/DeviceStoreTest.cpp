// What the player keeps on the device, in folders of the tests' own: the
// device key made on the first start and read on every later one, key
// files it must not trust, and the licence store: the outcomes of a stored
// licence, the last seen time that a clock set back cannot undo, the
// atomic replace, and players side by side.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "licence/DeviceKeyFile.h"
#include "licence/DeviceLicenceStore.h"
#include "platform/fs/FileIo.h"
#include "tests/support/LicenceMaker.h"
#include "tests/support/TestFiles.h"
#include "tests/support/faults/FaultyFileIo.h"

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(DeviceKeyFile, IsMadeOnTheFirstStartAndReadOnEveryLaterOne) {
    CTempFolder dir;
    const std::string data = dir / "share/Pravoly";
    CDeviceKey first, again;
    bool made = false;
    CStatus loaded = LoadOrMakeDeviceKey(data, first, &made);
    ASSERT_TRUE(loaded.Ok()) << loaded.m_detail;
    EXPECT_TRUE(made);
    EXPECT_EQ(ModeOf(data), 0700u);
    const std::string file = data + "/device-key";
    EXPECT_EQ(ModeOf(file), 0600u);
    const std::string bytes = ReadFileText(file);
    EXPECT_EQ(bytes.size(), 65u);
    EXPECT_EQ(bytes.rfind("pravoly-device-key 1\n", 0), 0u);
    EXPECT_EQ(ListFolder(data), std::set<std::string>{"device-key"});

    loaded = LoadOrMakeDeviceKey(data, again, &made);
    ASSERT_TRUE(loaded.Ok()) << loaded.m_detail;
    EXPECT_FALSE(made);
    EXPECT_EQ(again.Public(), first.Public());
    EXPECT_EQ(ReadFileText(file), bytes);

    // A folder made wider by hand is narrowed again.
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    loaded = LoadOrMakeDeviceKey(data, again);
    ASSERT_TRUE(loaded.Ok()) << loaded.m_detail;
    EXPECT_EQ(ModeOf(data), 0700u);
}

// A key file the player cannot trust is refused, named, and left as it is:
// the licences stored on the device are bound to it.
TEST(DeviceKeyFile, AKeyFileItCannotTrustIsRefusedAndLeftAsItIs) {
    CTempFolder good;
    CDeviceKey key;
    const CStatus made = LoadOrMakeDeviceKey(good.Root(), key);
    ASSERT_TRUE(made.Ok()) << made.m_detail;
    const std::string keyText = good.Read("device-key");
    const struct {
        const char* m_case;
        std::function<void(const std::string& file)> m_make;
        const char* m_says;
    } cases[] = {
        {"readable by the group",
         [&](const std::string& file) {
             WriteFileText(file, keyText);
             ::chmod(file.c_str(), 0640);
         },
         "mode 0640"},
        {"writable by others",
         [&](const std::string& file) {
             WriteFileText(file, keyText);
             ::chmod(file.c_str(), 0602);
         },
         "mode 0602"},
        {"a symbolic link to a good key",
         [&](const std::string& file) {
             ASSERT_EQ(::symlink((good / "device-key").c_str(), file.c_str()), 0);
         },
         "symbolic link"},
        {"a folder", [](const std::string& file) { ASSERT_EQ(::mkdir(file.c_str(), 0700), 0); },
         "not a regular file"},
        {"a pipe", [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "not a regular file"},
        {"cut short",
         [&](const std::string& file) {
             WriteFileText(file, keyText.substr(0, 40));
             ::chmod(file.c_str(), 0600);
         },
         "40 bytes"},
        {"another tag",
         [&](const std::string& file) {
             WriteFileText(file, "pravoly-device-key 2" + keyText.substr(20));
             ::chmod(file.c_str(), 0600);
         },
         "form"},
        {"not base64url",
         [&](const std::string& file) {
             std::string text = keyText;
             text[30] = '+';
             WriteFileText(file, text);
             ::chmod(file.c_str(), 0600);
         },
         "form"},
    };
    for (const auto& one : cases) {
        CTempFolder dir;
        const std::string file = dir / "device-key";
        one.m_make(file);
        struct stat before {};
        ASSERT_EQ(::lstat(file.c_str(), &before), 0) << one.m_case;
        CDeviceKey loaded;
        const CStatus refused = LoadOrMakeDeviceKey(dir.Root(), loaded);
        const std::string& error = refused.m_detail;
        EXPECT_FALSE(refused.Ok()) << one.m_case;
        EXPECT_NE(error.find(file), std::string::npos) << one.m_case << ": " << error;
        EXPECT_NE(error.find(one.m_says), std::string::npos) << one.m_case << ": " << error;
        EXPECT_FALSE(loaded.IsSet()) << one.m_case;
        struct stat after {};
        ASSERT_EQ(::lstat(file.c_str(), &after), 0) << one.m_case;
        EXPECT_EQ(after.st_ino, before.st_ino) << one.m_case;
        EXPECT_EQ(after.st_mode, before.st_mode) << one.m_case;
        EXPECT_EQ(ListFolder(dir.Root()), std::set<std::string>{"device-key"}) << one.m_case;
    }
}

TEST(DeviceKeyFile, TheDataFolderFollowsXdgDataHome) {
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const std::string keptData = savedData ? savedData : "";
    const char* savedHome = std::getenv("HOME");
    const std::string keptHome = savedHome ? savedHome : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    ::setenv("HOME", "/home/viewer", 1);
    EXPECT_EQ(DefaultPlayerDataFolder(), "/srv/data/Pravoly");
    ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
    EXPECT_EQ(DefaultPlayerDataFolder(), "/home/viewer/.local/share/Pravoly");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DefaultPlayerDataFolder(), "/home/viewer/.local/share/Pravoly");
    savedData ? ::setenv("XDG_DATA_HOME", keptData.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    savedHome ? ::setenv("HOME", keptHome.c_str(), 1) : ::unsetenv("HOME");
}

class DeviceLicenceStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_maker.Ok());
        const CStatus made = LoadOrMakeDeviceKey(m_dir.Root(), m_device);
        ASSERT_TRUE(made.Ok()) << made.m_detail;
        m_store = std::make_unique<CDeviceLicenceStore>(m_dir.Root(), m_device);
    }
    // Saves licence as checked at checkedAt.
    void Save(const std::string& licence, std::int64_t checkedAt = 1000) {
        const CStatus saved = m_store->Save(m_maker.PublisherKey(), m_maker.Header(), licence,
                                            m_maker.Certificate(), checkedAt);
        ASSERT_TRUE(saved.Ok()) << saved.m_detail;
    }
    CStoredLicence Find(std::int64_t now) {
        return m_store->Find(m_maker.PublisherKey(), m_maker.Header(), now);
    }
    std::string LastSeen() { return m_dir.Read("licences/last-seen"); }

    CTempFolder m_dir;
    CLicenceMaker m_maker;
    CDeviceKey m_device;
    std::unique_ptr<CDeviceLicenceStore> m_store;
};

// Each kind of stored licence and what looking for it finds; a licence
// that does not hold is left in its file.
TEST_F(DeviceLicenceStore, FindsWhatTheStoredLicenceIsWorth) {
    CDeviceKey other;
    ASSERT_TRUE(CDeviceKey::Generate(other).Ok());
    const std::string path = m_store->PathFor(m_maker.PublisherKey(), m_maker.Header());
    const struct {
        const char* m_case;
        std::string m_file;  // empty: no file
        EStoredLicence m_outcome;
        bool m_cut = false;  // the file loses its last bytes
    } cases[] = {
        {"none", "", EStoredLicence::None},
        {"valid", m_maker.Licence(m_device, 1000, 2000), EStoredLicence::Valid},
        {"expired", m_maker.Licence(m_device, 100, 1500), EStoredLicence::Expired},
        {"not valid yet", m_maker.Licence(m_device, 1600, 2000), EStoredLicence::Expired},
        {"another device", m_maker.Licence(other, 1000, 2000), EStoredLicence::Invalid},
        {"another video", m_maker.Licence(m_device, 1000, 2000, "V2"), EStoredLicence::Invalid},
        {"not a token", "x", EStoredLicence::Invalid},
        {"cut short", m_maker.Licence(m_device, 1000, 2000), EStoredLicence::Invalid, true},
    };
    for (const auto& one : cases) {
        ::unlink(path.c_str());
        std::string text;
        if (!one.m_file.empty()) {
            Save(one.m_file);
            text = ReadFileText(path);
            if (one.m_cut) {
                WriteFileText(path, text.substr(0, text.size() - 10));
                text = ReadFileText(path);
            }
        }
        const CStoredLicence found = Find(1500);
        EXPECT_EQ(found.m_outcome, one.m_outcome) << one.m_case << ": " << found.m_detail;
        EXPECT_EQ(found.m_time, 1500) << one.m_case;
        EXPECT_EQ(found.m_licence.m_contentKey.IsSet(), one.m_outcome == EStoredLicence::Valid)
            << one.m_case;
        if (one.m_outcome == EStoredLicence::Valid) {
            EXPECT_EQ(found.m_licence.m_contentKey.Bytes(), m_maker.ContentKey().Bytes());
        }
        // A licence that holds or held keeps the time it was checked at; one
        // that does not hold at all is left as it is.
        if (!one.m_file.empty() && one.m_outcome != EStoredLicence::Invalid) {
            ASSERT_EQ(text.substr(text.size() - 5), "1000\n");
            text.replace(text.size() - 5, 5, "1500\n");
        }
        if (!one.m_file.empty()) {
            EXPECT_EQ(ReadFileText(path), text) << one.m_case;
        }
    }
}

// The last seen time moves forward with the clock and never back: a clock
// set back before it does not revive an expired licence.
TEST_F(DeviceLicenceStore, AClockSetBackDoesNotReviveAnExpiredLicence) {
    Save(m_maker.Licence(m_device, 1000, 2000));
    EXPECT_EQ(Find(1500).m_outcome, EStoredLicence::Valid);
    EXPECT_EQ(LastSeen(), "1500\n");
    EXPECT_EQ(Find(2100).m_outcome, EStoredLicence::Expired);
    EXPECT_EQ(LastSeen(), "2100\n");
    const CStoredLicence setBack = Find(1500);
    EXPECT_EQ(setBack.m_outcome, EStoredLicence::Expired) << setBack.m_detail;
    EXPECT_EQ(setBack.m_time, 2100);
    EXPECT_EQ(LastSeen(), "2100\n");
    // A fresh licence valid at the last seen time holds, whatever the clock.
    Save(m_maker.Licence(m_device, 2050, 3000));
    EXPECT_EQ(Find(1200).m_outcome, EStoredLicence::Valid);
    EXPECT_EQ(ModeOf(m_dir / "licences"), 0700u);
    EXPECT_EQ(ModeOf(m_dir / "licences/last-seen"), 0600u);
}

// Reads and writes that take a while, so that players side by side overlap
// between reading the last seen time and writing it.
class CSlowReads : public CFileIo {
public:
    ssize_t Read(int fd, void* buffer, size_t size) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return CFileIo::Read(fd, buffer, size);
    }
    ssize_t Write(int fd, const void* buffer, size_t size) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return CFileIo::Write(fd, buffer, size);
    }
};

// Players side by side: every rewrite of the last seen time happens under
// the lock, so the latest time survives.
TEST_F(DeviceLicenceStore, PlayersSideBySideKeepTheLatestTime) {
    const auto timeOf = [](int player, int i) { return 10000 + ((i * 8 + player) * 7919) % 5000; };
    CSlowReads slow;
    CFileIo::SetCurrent(&slow);
    std::vector<std::thread> players;
    int latest = 0;
    for (int p = 0; p < 8; ++p) {
        for (int i = 0; i < 12; ++i) {
            latest = std::max(latest, timeOf(p, i));
        }
        players.emplace_back([this, p, timeOf] {
            CDeviceLicenceStore store(m_dir.Root(), m_device);
            for (int i = 0; i < 12; ++i) {
                static_cast<void>(store.SeeTime(timeOf(p, i)));
            }
        });
    }
    for (std::thread& player : players) {
        player.join();
    }
    CFileIo::SetCurrent(nullptr);
    EXPECT_EQ(LastSeen(), std::to_string(latest) + "\n");
}

// The last seen time is also in every licence file: removing or zeroing
// "last-seen" does not bring an expired licence back; a store whose times
// are all gone (a licence of the first form and no "last-seen") trusts
// none of its licences, and the licence is asked for again.
TEST_F(DeviceLicenceStore, RemovingTheLastSeenFileDoesNotReviveALicence) {
    Save(m_maker.Licence(m_device, 1000, 2000));
    EXPECT_EQ(Find(2100).m_outcome, EStoredLicence::Expired);
    const std::string path = m_store->PathFor(m_maker.PublisherKey(), m_maker.Header());
    EXPECT_EQ(
        ReadFileText(path).substr(ReadFileText(path).rfind('\n', ReadFileText(path).size() - 2)),
        "\n2100\n");
    for (const char* undo : {"remove", "zero"}) {
        SCOPED_TRACE(undo);
        if (std::string(undo) == "remove") {
            ASSERT_EQ(std::remove((m_dir / "licences/last-seen").c_str()), 0);
        } else {
            m_dir.Write("licences/last-seen", "0\n");
        }
        const CStoredLicence setBack = Find(1500);
        EXPECT_EQ(setBack.m_outcome, EStoredLicence::Expired) << setBack.m_detail;
        EXPECT_EQ(setBack.m_time, 2100);
    }

    // A licence file of the first form and no last seen time anywhere.
    const std::string licence = m_maker.Licence(m_device, 1000, 5000);
    WriteFileText(path, "pravoly-licence 1\n" + licence + "\n" + m_maker.Certificate() + "\n");
    ASSERT_EQ(std::remove((m_dir / "licences/last-seen").c_str()), 0);
    const CStoredLicence untrusted = Find(1500);
    EXPECT_EQ(untrusted.m_outcome, EStoredLicence::Invalid);
    EXPECT_NE(untrusted.m_detail.find("asked for again"), std::string::npos) << untrusted.m_detail;
    // With the last seen time back (as any check writes it), the first form
    // reads as before.
    const CStoredLicence again = Find(1600);
    EXPECT_EQ(again.m_outcome, EStoredLicence::Valid) << again.m_detail;
}

// Saving replaces the licence atomically under a name that does not show
// the key ID; a save that fails keeps the old licence whole.
TEST_F(DeviceLicenceStore, SavingReplacesAtomically) {
    const std::string first = m_maker.Licence(m_device, 1000, 2000);
    const std::string second = m_maker.Licence(m_device, 1000, 3000);
    Save(first);
    Save(second);
    const std::string path = m_store->PathFor(m_maker.PublisherKey(), m_maker.Header());
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(name.size(), 64u + 8u) << name;
    EXPECT_EQ(name.find("V1"), std::string::npos);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ReadFileText(path),
              "pravoly-licence 2\n" + second + "\n" + m_maker.Certificate() + "\n1000\n");
    EXPECT_EQ(ListFolder(m_dir / "licences"), std::set<std::string>{name});

    CFaultyFileIo failing;
    failing.Fail(EIoCall::Write, ENOSPC);
    CFileIo::SetCurrent(&failing);
    const CStatus saved =
        m_store->Save(m_maker.PublisherKey(), m_maker.Header(), first, m_maker.Certificate(), 1000);
    CFileIo::SetCurrent(nullptr);
    EXPECT_FALSE(saved.Ok());
    EXPECT_NE(saved.m_detail.find(path), std::string::npos) << saved.m_detail;
    EXPECT_EQ(ReadFileText(path),
              "pravoly-licence 2\n" + second + "\n" + m_maker.Certificate() + "\n1000\n");
    EXPECT_EQ(ListFolder(m_dir / "licences"), std::set<std::string>{name});
    EXPECT_EQ(Find(2500).m_outcome, EStoredLicence::Valid);
}

// A last seen time that cannot be kept leaves the one stored as it was and
// says why, naming the file or folder; the clock's time then counts.
TEST_F(DeviceLicenceStore, ALastSeenTimeThatCannotBeKeptIsSaid) {
    CStatus recorded;
    EXPECT_EQ(m_store->SeeTime(1500, &recorded), 1500);
    EXPECT_TRUE(recorded.Ok()) << recorded.m_detail;
    ASSERT_EQ(LastSeen(), "1500\n");

    CFaultyFileIo failing;
    failing.Fail(EIoCall::Write, ENOSPC);
    CFileIo::SetCurrent(&failing);
    const std::int64_t seen = m_store->SeeTime(1800, &recorded);
    CFileIo::SetCurrent(nullptr);
    EXPECT_EQ(seen, 1800);
    EXPECT_FALSE(recorded.Ok());
    EXPECT_NE(recorded.m_detail.find(m_dir / "licences/last-seen"), std::string::npos)
        << recorded.m_detail;
    EXPECT_EQ(LastSeen(), "1500\n");

    // A file where the licence folder belongs.
    CTempFolder other;
    WriteFileText(other / "licences", "");
    CDeviceLicenceStore blocked(other.Root(), m_device);
    CStatus refused;
    EXPECT_EQ(blocked.SeeTime(2000, &refused), 2000);
    EXPECT_FALSE(refused.Ok());
    EXPECT_NE(refused.m_detail.find(other / "licences"), std::string::npos) << refused.m_detail;
}

// docs/licence-protocol.md, section 9a: a licence file is named by the
// SHA-256 of the publisher's fingerprint as its hexadecimal text, a zero
// byte and the key ID; the document's example is the store's name.
TEST(DeviceLicenceStoreName, IsTheDocumentsExample) {
    const std::string doc = ReadFileText(PRAVOLY_PROTOCOL_DOC);
    const std::string marker = "**A licence file's name, for example.**";
    const std::size_t begin = doc.find(marker);
    ASSERT_NE(begin, std::string::npos) << PRAVOLY_PROTOCOL_DOC;
    const std::string paragraph = doc.substr(begin, doc.find("\n\n", begin) - begin);
    std::vector<std::string> spans;
    for (std::size_t open = paragraph.find('`'); open != std::string::npos;) {
        const std::size_t close = paragraph.find('`', open + 1);
        ASSERT_NE(close, std::string::npos);
        spans.push_back(paragraph.substr(open + 1, close - open - 1));
        open = paragraph.find('`', close + 1);
    }
    ASSERT_GE(spans.size(), 3u) << paragraph;
    const std::string& fingerprint = spans[0];
    const std::string& keyId = spans[1];
    ASSERT_EQ(fingerprint.size(), 64u);
    EXPECT_EQ(spans.back(), CDeviceLicenceStore::FileName(fingerprint, keyId));
}

}  // namespace
