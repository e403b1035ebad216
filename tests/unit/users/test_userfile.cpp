// The userlist file: reading, the attribute rules, the exact written format,
// round trips, and saves that fail or are killed half way.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/function.h"
#include "fixture.h"
#include "global.h"
#include "irc/combot.h"
#include "scratch_dir.h"
#include "users/userfile.h"
#include "users/userlist.h"

namespace vorn::test {
namespace {

// Drives readuserlist and saveuserlist against a real file in a scratch directory, with one bot
// made current because both calls work on the current bot's Userfile. Most checks compare text:
// the file's bytes, or the store flattened to one line per record. Input files are written byte
// for byte, and the directory is listed to see what a save left beside the userlist. Saves that
// must fail or die run in a forked child, so that its limits, user id or death do not touch the
// test process, which then inspects the file.
void spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own directory and an empty bot named Quill. The members bot and current point
// to the same bot, and a test redirects reads and saves by changing its Userfile.
class UserfileTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        ASSERT_TRUE(scratch.create("vorn-userfile"));
        dir = scratch.path();
        path = dir + "/bot.users";
        bot = add_bot("Quill");
        current = bot;
        stringcpy(bot->Userfile, path.c_str());
    }
    void TearDown() override {
        VornTest::TearDown();
        scratch.release();
    }

    // Every used record of the current store, one line each, in slot order.
    std::vector<std::string> dump() {
        std::vector<std::string> out;
        for (int i = 0; i < current->userlistSIZE; i++) {
            const aUser& u = current->userlistBASE[i];
            // Unused slots stay in the array, so userlistSIZE is a length and not a count of
            // records.
            if (!u.used) continue;
            std::ostringstream s;
            // The fields are type, name, password, channel, adder, reason, the flags echo, aop and
            // avoice as three digits, prot, access, time and expire, then the masks. A null string
            // prints as "(null)", which keeps it apart from an empty one.
            s << u.type << "|" << u.name << "|" << u.pass << "|" << (u.chanp ? u.chanp : "(null)")
              << "|" << (u.whoadd ? u.whoadd : "(null)") << "|" << (u.reason ? u.reason : "(null)")
              << "|" << u.echo << u.aop << u.avoice << "|p" << u.prot << "|a" << u.access << "|"
              << u.time << "|" << u.expire << "|";
            // The type decides how parm is read: a user has a linked list of masks, the other
            // kinds one string. Reading shitmask gives the pattern of a kicksay record too, as the
            // expected lines of type 3 show.
            if (u.type == USERLIST_USER) {
                for (aStrp* m = u.parm.umask; m; m = m->next) s << m->p << ",";
            } else {
                s << (u.parm.shitmask ? u.parm.shitmask : "(null)");
            }
            out.push_back(s.str());
        }
        return out;
    }
    std::vector<std::string> load(const std::string& text) {
        // The text goes to path, but the read uses Userfile, so Userfile must name path when this
        // is called.
        spit(path, text);
        // ASSERT_EQ cannot be used here, because it needs a function that returns void.
        EXPECT_EQ(readuserlist(), 1);
        return dump();
    }
    std::vector<std::string> tmp_files() {
        std::vector<std::string> out;
        DIR* d = ::opendir(dir.c_str());
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            // Everything except the userlist counts, including files a test made itself, such as
            // the victim below.
            if (n != "." && n != ".." && n != "bot.users") out.push_back(n);
        }
        ::closedir(d);
        return out;
    }
    void fill_store(int users) {
        for (int i = 0; i < users; i++) {
            std::string h = "user" + std::to_string(i);
            // The values cycle within the ranges the reader accepts: access 0 to 100, aop 0 or 1,
            // prot 0 to 4. For example, user102 gets access 1, aop 0 and prot 2.
            aUser* u = add_to_userlist(h.c_str(), i % 101, i % 2, i % 5, "*", "AbCdEfGhIj");
            addmasktouser(u, ("*!" + h + "@*.example.com").c_str());
            addmasktouser(u, ("*!" + h + "@host" + std::to_string(i) + ".example.org").c_str());
        }
    }

    ScratchDir scratch;
    std::string dir, path;
    aBot* bot = nullptr;
};

TEST_F(UserfileTest, WritesTheExactFormat) {
    // The clock is fixed so that the two expiry times fall on either side of the rule: 1900000000
    // is written, while an entry that expires exactly at now is left out.
    now = 1800000000;
    aUser* u = add_to_userlist("joe", 50, 1, 2, "#chan", "AbCdEfGhIj");
    addmasktouser(u, "*!joe@*.host1");
    u->avoice = 1;
    u->echo = 1;
    add_to_userlist("ann", 0, 0, 0, "*", "");
    add_to_shitlist("*!*@bad.org", 2, "*", "boss!b@h", "go away", 1700000000, 1900000000);
    add_to_shitlist("*!*@old.org", 2, "*", "boss!b@h", "old", 1700000000, 1800000000);  // expired
    aUser ks{};
    ks.used = 1;
    ks.ident = userident++;
    ks.type = USERLIST_KICKSAY;
    mstrcpy(&ks.parm.kicksay, "*buy cheap*");
    mstrcpy(&ks.chanp, "#chan");
    mstrcpy(&ks.reason, "no spam %n");
    add_record(ks);
    ASSERT_EQ(saveuserlist(), 1);
    // Records come in store order, each after a blank line. Flags that are set are bare words, and
    // zero or empty values get no line: ann, without mask, password or access, is only a handle
    // and a channel.
    EXPECT_EQ(
        read_file(path),
        "\nhandle\t\tjoe\nmask\t\t*!joe@*.host1\npass\t\tAbCdEfGhIj\nprot\t\t2\naop\navoice\necho\n"
        "channel\t\t#chan\naccess\t\t50\n"
        "\nhandle\t\tann\nchannel\t\t*\n"
        "\nshit\t\t*!*@bad.org\ntime\t\t1700000000\nexpire\t\t1900000000\nchannel\t\t*\n"
        "access\t\t2\nwho\t\tboss!b@h\nreason\t\tgo away\n"
        "\nkicksay\t\t*buy cheap*\nchannel\t\t#chan\nreason\t\tno spam %n\n");
    EXPECT_TRUE(tmp_files().empty());
}

TEST_F(UserfileTest, SaveThenReadGivesTheSameStore) {
    now = 1800000000;
    fill_store(30);
    find_handle("user3")->echo = 1;
    find_handle("user4")->avoice = 1;
    // 200 is the one access level above 100 that the reader accepts, so it has to survive the
    // round trip.
    add_to_userlist("bot", 200, 0, 0, "*", "");
    add_to_shitlist("*!*@bad.org", 3, "#a", "boss!b@h", "go away now", 1700000000, 1900000000);
    std::vector<std::string> before = dump();
    ASSERT_EQ(saveuserlist(), 1);
    add_to_userlist("later", 10, 0, 0, "*", "");  // made since the save: gone after the load
    ASSERT_EQ(readuserlist(), 1);
    EXPECT_EQ(dump(), before);
    ASSERT_EQ(saveuserlist(), 1);
    std::string first = read_file(path);
    // Saving, loading and saving again must give the same bytes, so that a list does not drift
    // over repeated restarts.
    ASSERT_EQ(readuserlist(), 1);
    ASSERT_EQ(saveuserlist(), 1);
    EXPECT_EQ(read_file(path), first);
}

TEST_F(UserfileTest, UpperCaseEqualsFormLoadsLikeTheTabForm) {
    now = 1800000000;
    stringcpy(bot->Userfile, VORN_SOURCE_DIR "/tests/fixtures/userlist/tab.txt");
    ASSERT_EQ(readuserlist(), 1);
    std::vector<std::string> tab = dump();
    // The checks below index three records, so a wrong count has to stop the test here.
    ASSERT_EQ(tab.size(), 3u);
    EXPECT_EQ(
        tab[0],
        "1|joe|AbCdEfGhIj|#chan|(null)|(null)|111|p2|a50|0|0|*!joe@*.host1.org,*!joe@host2.org,");
    EXPECT_EQ(
        tab[1],
        "2|||*|boss!b@boss.org|go away now|000|p0|a2|1700000000|4000000000|*!*@bad.example.com");
    EXPECT_EQ(tab[2], "3|||#chan|boss!b@boss.org|no spam %n|000|p0|a0|0|0|*buy cheap*");
    stringcpy(bot->Userfile, VORN_SOURCE_DIR "/tests/fixtures/userlist/upper.txt");
    ASSERT_EQ(readuserlist(), 1);
    // Both spellings must fill the store alike, down to the order of the masks.
    EXPECT_EQ(dump(), tab);
}

// A number out of range leaves the earlier value: after access 40, the values 150, 300 and -1
// change nothing, and prot 5 leaves 3. Text is read as far as it is a number, so 7abc gives 7 and
// x gives 0, which is in range and replaces the 40. A flag is set by its bare word or by 1 and
// cleared by 0.
TEST_F(UserfileTest, AttributeRules) {
    // Long values are cut, not refused: a password at 20 characters, a handle at 31. A field with
    // no line stays null or zero, so most rows expect "(null)" for the channel.
    struct Row {
        const char* file;
        const char* want;  // dump of the only record
    } rows[] = {
        {"handle a\naop 1\n", "1|a||(null)|(null)|(null)|010|p0|a0|0|0|"},
        {"handle a\naop 1\naop 0\n", "1|a||(null)|(null)|(null)|000|p0|a0|0|0|"},
        {"handle a\naop\naop yes\n", "1|a||(null)|(null)|(null)|010|p0|a0|0|0|"},
        {"handle a\navoice 1\navoice yes\n", "1|a||(null)|(null)|(null)|001|p0|a0|0|0|"},
        {"handle a\naccess 40\naccess 150\n", "1|a||(null)|(null)|(null)|000|p0|a40|0|0|"},
        {"handle a\naccess 40\naccess 300\n", "1|a||(null)|(null)|(null)|000|p0|a40|0|0|"},
        {"handle a\naccess 40\naccess 200\n", "1|a||(null)|(null)|(null)|000|p0|a200|0|0|"},
        {"handle a\naccess 40\naccess -1\n", "1|a||(null)|(null)|(null)|000|p0|a40|0|0|"},
        {"handle a\naccess 40\naccess x\n", "1|a||(null)|(null)|(null)|000|p0|a0|0|0|"},
        {"handle a\naccess 7abc\n", "1|a||(null)|(null)|(null)|000|p0|a7|0|0|"},
        {"handle a\nprot 3\nprot 5\n", "1|a||(null)|(null)|(null)|000|p3|a0|0|0|"},
        {"handle a\npass 0123456789abcdefghijklm\n",
         "1|a|0123456789abcdefghij|(null)|(null)|(null)|000|p0|a0|0|0|"},
        {"handle 0123456789012345678901234567890123456789\n",
         "1|0123456789012345678901234567890||(null)|(null)|(null)|000|p0|a0|0|0|"},
        // user entries ignore TIME, WHO, REASON and EXPIRE
        {"handle a\ntime 5\nwho x!y@z\nreason r r\nexpire 9\n",
         "1|a||(null)|(null)|(null)|000|p0|a0|0|0|"},
        // MASK after a SHIT or KICKSAY header does not touch the entry
        {"shit *!*@a.b\nmask *!x@y.z\nexpire 99\n",
         "2|||(null)|(null)|(null)|000|p0|a0|0|99|*!*@a.b"},
        {"kicksay *bad*\nmask *!x@y.z\nreason   kick %n\n",
         "3|||(null)|(null)|kick %n|000|p0|a0|0|0|*bad*"},
        {"kicksay\n", "3|||(null)|(null)|(null)|000|p0|a0|0|0|"},
        // a header without a value creates nothing: the attributes fill the entry before
        {"handle a\nhandle\naccess 9\n", "1|a||(null)|(null)|(null)|000|p0|a9|0|0|"},
        {"shit *!*@a.b\nshit\nwho w!w@w\nreason\n",
         "2|||(null)|w!w@w|(null)|000|p0|a0|0|0|*!*@a.b"},
        // attribute lines before any header, comments and stray words are ignored
        {"access 50\n# comment\nstray words\nhandle a\n",
         "1|a||(null)|(null)|(null)|000|p0|a0|0|0|"},
    };
    for (const Row& r : rows) {
        // Each load replaces the store, so no row sees the records of the row before.
        std::vector<std::string> got = load(r.file);
        ASSERT_EQ(got.size(), 1u) << r.file;
        EXPECT_EQ(got[0], r.want) << r.file;
    }
}

TEST_F(UserfileTest, ReadingReplacesTheWholeStoreOrLeavesItWhenUnreadable) {
    add_to_userlist("old", 10, 0, 0, "*", "");
    add_to_shitlist("*!*@x.y", 2, "*", "a", "b", now, now + 99);
    // A missing file, a directory and a FIFO are not readable userlists.
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and there is none here; the read
    // must return 0 instead of hanging. In all three cases both records have to remain.
    for (const std::string& name : {dir + "/missing", dir, fifo}) {
        stringcpy(bot->Userfile, name.c_str());
        EXPECT_EQ(readuserlist(), 0) << name;
        EXPECT_EQ(dump().size(), 2u) << name;
    }
    // Userfile still names the FIFO, while load writes to path.
    stringcpy(bot->Userfile, path.c_str());
    std::vector<std::string> got = load("handle new\nchannel *\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, 6), "1|new|");
    EXPECT_EQ(bot->userlistSIZE, 2);  // the array keeps its length
}

// ---------------------------------------------------------------- failing saves
TEST_F(UserfileTest, SaveIntoAMissingDirectoryFails) {
    add_to_userlist("joe", 10, 0, 0, "*", "");
    stringcpy(bot->Userfile, (dir + "/nodir/users").c_str());
    // A save does not create missing directories; it reports 0.
    EXPECT_EQ(saveuserlist(), 0);
}

// The file itself is made writable for everyone, so only the directory stands in the way. A save
// that wrote straight into the old file would succeed here and be noticed.
TEST_F(UserfileTest, SaveKeepsTheOldFileWhenTheDirectoryIsNotWritable) {
    spit(path, "\nhandle\t\told\nchannel\t\t*\n");
    ::chmod(path.c_str(), 0666);
    add_to_userlist("new", 10, 0, 0, "*", "");
    // A process that gives up root cannot take it back, so the attempt is made in a child.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root may write anywhere: try as an ordinary user of a root-owned directory.
        if (::geteuid() == 0) {
            // The group has to change first, since after setuid the process may no longer change
            // it. Exit code 3 marks a failed setup, 0 a save that failed as wanted, 1 a save that
            // reported success.
            if (::setgid(kBotGid) != 0 || ::setuid(kBotUid) != 0) ::_exit(3);
        } else {
            ::chmod(dir.c_str(), 0555);
        }
        ::_exit(saveuserlist() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::chmod(dir.c_str(), 0755);
    // The child's chmod acted on the real directory, so the mode is put back before these checks
    // and before the teardown has to empty it.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
    EXPECT_EQ(read_file(path), "\nhandle\t\told\nchannel\t\t*\n");
    EXPECT_TRUE(tmp_files().empty());
}

TEST_F(UserfileTest, SaveKeepsTheOldFileWhenTheDiskIsFullOrTheProcessDies) {
    fill_store(2000);
    ASSERT_EQ(saveuserlist(), 1);
    const std::string old = read_file(path);
    // Makes the store differ from the file, so a save that got through would show in the text.
    add_to_userlist("extra", 10, 0, 0, "*", "");
    // The round that survives comes first: its check for strays would otherwise meet what the
    // killed round may leave.
    for (int killed : {0, 1}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The file may grow to a tenth of the store: the write fails half way
            // (EFBIG with SIGXFSZ ignored), or the signal kills the process.
            std::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
            // Both the soft and the hard limit are set, and only in the child. A list of 200,000
            // bytes would stop at 20,000.
            rlimit lim{static_cast<rlim_t>(old.size() / 10), static_cast<rlim_t>(old.size() / 10)};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            ::_exit(saveuserlist() == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (killed) {
            // A process killed by the signal cannot clean up, so this round does not look for a
            // leftover temporary.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the save reported success";
            EXPECT_TRUE(tmp_files().empty());
        }
        EXPECT_EQ(read_file(path), old);
    }
}

TEST_F(UserfileTest, AKillAtAnyMomentLeavesTheOldOrTheNewFileWhole) {
    fill_store(3000);
    ASSERT_EQ(saveuserlist(), 1);
    const std::string old = read_file(path);
    add_to_userlist("extra", 10, 0, 0, "*", "");
    // The kill comes 0.5 ms after the fork in round 0 and about 8.2 ms in round 11, so it falls at
    // different points of a save.
    for (int round = 0; round < 12; round++) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child saves over and over until it is killed and never gets back into the test
            // code.
            for (;;) saveuserlist();
        }
        ::usleep(static_cast<useconds_t>(500 + round * 700));
        ::kill(pid, SIGKILL);
        int status = 0;
        // Once the child is reaped, nothing writes any more and the file can be compared.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        std::string text = read_file(path);
        // The new text is the old one plus the record of extra at its end. Once a round has put
        // the new file in place, later rounds find that one; a shortened or mixed text fails.
        ASSERT_TRUE(text == old || text == old + "\nhandle\t\textra\nchannel\t\t*\naccess\t\t10\n")
            << "round " << round << ": a file of " << text.size() << " bytes";
        // Every save goes through the one temporary name: kills never pile up strays.
        const std::vector<std::string> left = tmp_files();
        EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"bot.users.saving"})
            << "round " << round << ": " << left.size() << " files beside the list";
    }
    // A complete save in the parent must also clear what the last kill left.
    ASSERT_EQ(saveuserlist(), 1);
    EXPECT_TRUE(tmp_files().empty());
}

// What a save that died left at the temporary's name (half a list, or a link
// someone put there) goes at the next save or read, and nothing it points at
// is touched.
TEST_F(UserfileTest, ALeftoverTemporaryIsRemovedBySaveAndRead) {
    const std::string tmp = path + ".saving";
    const std::string victim = dir + "/victim";
    const std::vector<std::string> only_victim = {"victim"};
    add_to_userlist("joe", 10, 0, 0, "*", "");
    ASSERT_EQ(saveuserlist(), 1);
    EXPECT_TRUE(tmp_files().empty()) << "a save leaves no temporary";
    const std::string saved = read_file(path);
    // The member link chooses what lies at the temporary's name, a symlink to the victim or a
    // partial file; save chooses which call has to remove it.
    struct Case {
        const char* what;
        bool link;
        bool save;
    };
    const Case cases[] = {
        {"half a list, then a save", false, true},
        {"half a list, then a read", false, false},
        {"a link, then a save", true, true},
        {"a link, then a read", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spit(victim, "precious\n");
        if (c.link) {
            // Opening this name for writing would follow the link and overwrite the victim, so the
            // link itself has to be removed first.
            ASSERT_EQ(::symlink(victim.c_str(), tmp.c_str()), 0);
        } else {
            spit(tmp, "\nhandle\t\thal");
        }
        if (c.save) {
            ASSERT_EQ(saveuserlist(), 1);
        } else {
            ASSERT_EQ(readuserlist(), 1);
            // Only joe is loaded; the partial record in the temporary does not reach the store.
            EXPECT_EQ(dump().size(), 1u);
        }
        EXPECT_EQ(tmp_files(), only_victim);
        EXPECT_EQ(read_file(victim), "precious\n");
        EXPECT_EQ(read_file(path), saved);
    }
}

TEST_F(UserfileTest, SaveKeepsPermissionsAndWritesThroughASymlink) {
    spit(path, "old\n");
    ::chmod(path.c_str(), 0600);
    add_to_userlist("joe", 10, 0, 0, "*", "");
    ASSERT_EQ(saveuserlist(), 1);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A save puts a new file in place of the old one, so the mode has to be carried over. The mask
    // drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    std::string link = dir + "/link.users";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    stringcpy(bot->Userfile, link.c_str());
    add_to_userlist("ann", 10, 0, 0, "*", "");
    ASSERT_EQ(saveuserlist(), 1);
    struct stat lst {};
    // lstat looks at the link itself, where stat would follow it. Replacing the name in Userfile
    // directly would turn the link into a plain file and leave its target old.
    ASSERT_EQ(::lstat(link.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    EXPECT_NE(read_file(path).find("handle\t\tann"), std::string::npos);
}

TEST_F(UserfileTest, SaveWithoutReplaceRefusesAnExistingFile) {
    spit(path, "old\n");
    add_to_userlist("joe", 10, 0, 0, "*", "");
    // Cleared so that EEXIST below can only come from this save.
    errno = 0;
    EXPECT_EQ(save_userlist_file(path.c_str(), 0), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_TRUE(tmp_files().empty());
    std::string fresh = dir + "/fresh.users";
    // The same call succeeds when the name is free, so 0 as second argument refuses only an
    // existing file.
    EXPECT_EQ(save_userlist_file(fresh.c_str(), 0), 1);
    EXPECT_EQ(read_file(fresh), "\nhandle\t\tjoe\nchannel\t\t*\naccess\t\t10\n");
}

}  // namespace
}  // namespace vorn::test
