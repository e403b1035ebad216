// The Debian package as it is shipped: built by the package_build test
// (cpack) into VORN_PACKAGE_OUT, unpacked here with dpkg-deb without
// installing anything on this machine. Its file list and control data, the
// unpacked programs, the manual pages (rendered with man), the systemd unit
// (systemd-analyze), the maintainer scripts (run into a scratch root), and
// the unpacked bot started the way the unit starts it, against ngircd.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cfgfile.h"
#include "commands/commands.h"
#include "config/vars.h"
#include "e2e/harness.h"
#include "program.h"
#include "structs.h"

namespace {

using vorn::test::RunOptions;
using vorn::test::RunResult;

// ---------------------------------------------------------------- helpers

// Runs a shell command line; standard output and error come back apart.
RunResult sh(const std::string& command, int timeout_ms = 60000) {
    RunOptions opt;
    opt.args = {"-c", command};
    opt.timeout_ms = timeout_ms;
    return vorn::test::run_program("/bin/sh", opt);
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool is_executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool have(const std::string& program) {
    return sh("command -v " + program + " >/dev/null 2>&1").status == 0;
}

// The package the package_build test wrote; "" when there is none.
std::string find_package() {
    std::error_code none;
    for (const auto& e : std::filesystem::directory_iterator(VORN_PACKAGE_OUT, none))
        if (e.path().extension() == ".deb") return e.path().string();
    return "";
}

// Every file and link below `root`, as paths relative to it.
std::set<std::string> files_below(const std::string& root) {
    std::set<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_symlink() || !e.is_directory())
            found.insert(std::filesystem::relative(e.path(), root).string());
    return found;
}

// One "Key=value" setting of a unit file ("" when absent; the last wins).
std::string unit_setting(const std::string& unit, const std::string& key) {
    std::istringstream in(unit);
    std::string line, value;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) value = line.substr(key.size() + 1);
    return value;
}

// The item tags of a rendered manual page between the headings `from` and
// `to` ("" for the end): a switch or an upper-case word at the tag indent
// (seven columns) whose text starts on the next line or in column 14 of the
// same line, as man sets a .TP item.
std::set<std::string> page_items(const std::string& text, const std::string& from,
                                 const std::string& to) {
    std::size_t begin = text.find("\n" + from + "\n");
    std::size_t end = to.empty() ? std::string::npos : text.find("\n" + to + "\n", begin);
    std::string part = begin == std::string::npos ? "" : text.substr(begin, end - begin);
    std::vector<std::string> lines;
    std::istringstream in(part);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    static const std::regex tag("^       (-[A-Za-z]|[A-Z][A-Z0-9_]+)(\\s.*)?$");
    const std::string body(14, ' ');
    std::set<std::string> items;
    std::smatch m;
    for (std::size_t i = 0; i < lines.size(); i++) {
        if (!std::regex_match(lines[i], m, tag)) continue;
        bool text_below = i + 1 < lines.size() && lines[i + 1].rfind(body, 0) == 0 &&
                          lines[i + 1].size() > 14 && lines[i + 1][14] != ' ';
        bool text_beside =
            m[1].length() < 7 && lines[i].size() > 14 && lines[i][13] == ' ' && lines[i][14] != ' ';
        if (text_below || text_beside) items.insert(m[1]);
    }
    return items;
}

// The package unpacked into a fresh directory: the files under root(), the
// control files (DEBIAN) under control().
class Unpacked {
public:
    explicit Unpacked(const std::string& deb) : deb_(deb) {
        // The directory is 0755: the bot's user runs the unpacked programs.
        if (!dir_.create("vorn-package", vorn::test::ScratchDir::Owner::Me, vorn::e2e::add_failure))
            return;
        RunResult r = sh("dpkg-deb -x " + quote(deb) + " " + quote(root()) + " && dpkg-deb -e " +
                         quote(deb) + " " + quote(control()));
        if (r.status != 0) {
            error_ = "dpkg-deb: " + r.err;
        }
    }
    Unpacked(const Unpacked&) = delete;
    Unpacked& operator=(const Unpacked&) = delete;

    const std::string& deb() const { return deb_; }
    std::string root() const { return dir_ / "root"; }
    std::string control() const { return dir_ / "control"; }
    std::string scratch(const std::string& name) const { return dir_ / name; }
    const std::string& error() const { return error_; }

private:
    std::string deb_;
    vorn::test::ScratchDir dir_;
    std::string error_;
};

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string deb = find_package();
        if (deb.empty())
            GTEST_SKIP() << "no package in " << VORN_PACKAGE_OUT
                         << ": ctest builds it first (test package_build)";
        pkg_ = std::make_unique<Unpacked>(deb);
        ASSERT_TRUE(pkg_->error().empty()) << pkg_->error();
    }
    std::string root() const { return pkg_->root(); }
    std::string in_root(const std::string& path) const { return root() + path; }

    std::unique_ptr<Unpacked> pkg_;
};

// ---------------------------------------------------------------- contents

TEST_F(PackageTest, ShipsExactlyTheProgramsTheirFilesAndTheService) {
    std::set<std::string> want = {
        "usr/bin/vorn",
        "usr/bin/vorn-lite",
        "usr/bin/seedlist",
        "usr/share/quillvorn/vorn.set",
        "usr/share/quillvorn/vorn.help",
        "usr/share/man/man1/vorn.1.gz",
        "usr/share/man/man1/seedlist.1.gz",
        "usr/share/man/man5/vorn.set.5.gz",
        "usr/lib/systemd/system/quillvorn.service",
        "usr/lib/sysusers.d/quillvorn.conf",
        "usr/lib/tmpfiles.d/quillvorn.conf",
    };
    std::string randfiles = std::string(VORN_SOURCE_DIR) + "/examples/randfiles";
    for (const auto& f : files_below(randfiles)) want.insert("usr/share/quillvorn/randfiles/" + f);
    EXPECT_EQ(files_below(root()), want);

    // The example files are the tree's own.
    for (const char* f : {"vorn.set", "vorn.help"}) {
        EXPECT_EQ(vorn::e2e::read_file(in_root("/usr/share/quillvorn/") + f),
                  vorn::e2e::read_file(std::string(VORN_SOURCE_DIR) + "/examples/" + f))
            << f;
    }

    // In the archive everything belongs to root; programs 0755, the rest 0644.
    RunResult list = sh("dpkg-deb -c " + quote(pkg_->deb()));
    ASSERT_EQ(list.status, 0) << list.err;
    std::istringstream in(list.out);
    std::string line;
    int entries = 0;
    while (std::getline(in, line)) {
        SCOPED_TRACE(line);
        std::istringstream words(line);
        std::string perms, owner;
        words >> perms >> owner;
        EXPECT_EQ(owner, "root/root");
        bool program = line.find(" ./usr/bin/") != std::string::npos;
        if (perms[0] == 'd' || program) {
            EXPECT_EQ(perms.substr(1), "rwxr-xr-x");
        } else {
            EXPECT_EQ(perms, "-rw-r--r--");
        }
        entries++;
    }
    EXPECT_GT(entries, static_cast<int>(want.size()));
}

TEST_F(PackageTest, ControlDataNamesTheLibrariesTheProgramsUse) {
    RunResult f = sh("dpkg-deb -f " + quote(pkg_->deb()) + " Package Version Architecture Depends");
    ASSERT_EQ(f.status, 0) << f.err;
    std::map<std::string, std::string> field;
    std::istringstream in(f.out);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t colon = line.find(": ");
        if (colon != std::string::npos) field[line.substr(0, colon)] = line.substr(colon + 2);
    }
    EXPECT_EQ(field["Package"], "quillvorn");
    EXPECT_EQ(field["Version"], VORN_PACKAGE_VERSION);
    RunResult arch = sh("dpkg --print-architecture");
    EXPECT_EQ(field["Architecture"] + "\n", arch.out);
    // dpkg-shlibdeps read them from the programs: the C and C++ libraries
    // (and whatever else gets linked later), with the versions they need.
    const std::string& dep = field["Depends"];
    EXPECT_NE(dep.find("libc6 (>= "), std::string::npos) << dep;
    EXPECT_NE(dep.find("libstdc++6 (>= "), std::string::npos) << dep;
    EXPECT_NE(dep.find("systemd | systemd-standalone-sysusers"), std::string::npos) << dep;
    EXPECT_NE(dep.find("systemd | systemd-standalone-tmpfiles"), std::string::npos) << dep;

    for (const char* script : {"postinst", "prerm", "postrm"}) {
        SCOPED_TRACE(script);
        std::string path = pkg_->control() + "/" + script;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        RunResult syntax = sh("sh -n " + quote(path));
        EXPECT_EQ(syntax.status, 0) << syntax.err;
    }
}

// ---------------------------------------------------------------- programs

TEST_F(PackageTest, UnpackedProgramsRun) {
    std::string upstream = std::string(VORN_PACKAGE_VERSION);
    upstream = upstream.substr(0, upstream.rfind('-'));
    struct Row {
        const char* program;
        const char* features;
    };
    for (const Row& r :
         {Row{"vorn", "Features: DBG, SDB, LNE, LNK, TEL, PIP, DYN, NEW, ALS, TLS, IPv6\n"},
          Row{"vorn-lite", "Features: DBG, SDB, DYN, NEW, ALS, TLS, IPv6\n"}}) {
        SCOPED_TRACE(r.program);
        RunOptions opt;
        opt.args = {"-v"};
        RunResult v = vorn::test::run_program(in_root("/usr/bin/") + r.program, opt);
        ASSERT_TRUE(v.exited);
        EXPECT_EQ(v.status, 0);
        // The release the program reports is the package's.
        EXPECT_EQ(v.out.rfind("Quillvorn " + upstream + ", ", 0), 0u) << v.out;
        EXPECT_NE(v.out.find(r.features), std::string::npos) << v.out;
    }
    RunOptions opt;
    opt.args = {"-h"};
    RunResult s = vorn::test::run_program(in_root("/usr/bin/seedlist"), opt);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out.rfind("usage: seedlist", 0), 0u) << s.out;
}

// ---------------------------------------------------------------- manual pages

TEST_F(PackageTest, ManualPagesRenderWithoutWarningsAndFollowThePrograms) {
    if (!have("man")) GTEST_SKIP() << "man is not installed (Debian: man-db)";
    std::map<std::string, std::string> text;
    for (const char* page : {"man1/vorn.1.gz", "man1/seedlist.1.gz", "man5/vorn.set.5.gz"}) {
        SCOPED_TRACE(page);
        RunResult r = sh("MANWIDTH=80 man --warnings -E UTF-8 -l " +
                         quote(in_root("/usr/share/man/") + page));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "") << "man or groff warned";
        EXPECT_NE(r.out.find("\nNAME\n"), std::string::npos) << r.out;
        text[page] = r.out;
    }

    // vorn(1): an item for every switch of the usage text, and no other.
    RunOptions opt;
    opt.args = {"-h"};
    RunResult usage = vorn::test::run_program(in_root("/usr/bin/vorn"), opt);
    std::set<std::string> switches;
    std::smatch m;
    static const std::regex usage_line("^ (-[A-Za-z]) .*$");
    std::istringstream in(usage.out);
    std::string line;
    while (std::getline(in, line))
        if (std::regex_match(line, m, usage_line)) switches.insert(m[1]);
    EXPECT_EQ(switches.size(), 8u) << usage.out;
    EXPECT_EQ(page_items(text["man1/vorn.1.gz"], "OPTIONS", "SIGNALS"), switches);
    // ... and an entry for every command of the (full build's) command table.
    std::set<std::string> commands;
    for (const vorn::OnMsg* row = vorn::mcmd; row->name != nullptr; row++)
        commands.insert(row->name);
    EXPECT_EQ(page_items(text["man1/vorn.1.gz"], "COMMANDS", "SEE ALSO"), commands);
    EXPECT_NE(text["man1/vorn.1.gz"].find("       ADD <handle> <channel> <nick|userhost> <level>"),
              std::string::npos);

    // vorn.set(5): an entry for every keyword the configuration reader knows
    // (the full build's table), and one for every variable with its default.
    std::set<std::string> keywords;
    for (const vorn::CommandStruct* row = vorn::config_cmds; row->name != nullptr; row++)
        keywords.insert(row->name);
    const std::string& set5 = text["man5/vorn.set.5.gz"];
    std::set<std::string> documented = page_items(set5, "PROCESS KEYWORDS", "LINK KEYWORDS");
    documented.merge(page_items(set5, "LINK KEYWORDS", "BOT KEYWORDS"));
    documented.merge(page_items(set5, "BOT KEYWORDS", "VARIABLES"));
    EXPECT_EQ(documented, keywords);

    std::set<std::string> names;
    for (int i = 0; vorn::VarName[i].name != nullptr; i++) names.insert(vorn::VarName[i].name);
    EXPECT_EQ(page_items(set5, "VARIABLES", "EXAMPLE"), names);
    for (const char* row : {"MDL    Number, per channel; default 7, from 3 to 20.",
                            "Toggle, per bot; default on.", "Mass deop level (How many -o's"}) {
        EXPECT_NE(set5.find(row), std::string::npos) << row;
    }
}

// ---------------------------------------------------------------- service

TEST_F(PackageTest, UnitAgreesWithTheProgramAndTheUserAndDirectoryFiles) {
    std::string unit = vorn::e2e::read_file(in_root("/usr/lib/systemd/system/quillvorn.service"));
    std::string dir = unit_setting(unit, "WorkingDirectory");
    EXPECT_EQ(dir, "/var/lib/quillvorn");
    // The program writes ./vorn.pid in its working directory.
    EXPECT_EQ(unit_setting(unit, "PIDFile"), dir + "/vorn.pid");
    EXPECT_EQ(unit_setting(unit, "Type"), "forking");
    std::string exec = unit_setting(unit, "ExecStart");
    EXPECT_TRUE(is_executable(in_root(exec.substr(0, exec.find(' '))))) << exec;

    // sysusers makes the unit's user with the working directory as home;
    // tmpfiles makes that directory, owned by the user, mode 0750.
    std::string user = unit_setting(unit, "User");
    EXPECT_EQ(user, "quillvorn");
    std::string sysusers = vorn::e2e::read_file(in_root("/usr/lib/sysusers.d/quillvorn.conf"));
    EXPECT_NE(sysusers.find("\nu " + user + " - \"Quillvorn IRC bot\" " + dir + " "),
              std::string::npos)
        << sysusers;
    std::string tmpfiles = vorn::e2e::read_file(in_root("/usr/lib/tmpfiles.d/quillvorn.conf"));
    EXPECT_NE(tmpfiles.find("\nd " + dir + " 0750 " + user + " " + user + " -\n"),
              std::string::npos)
        << tmpfiles;
}

TEST_F(PackageTest, UnitPassesSystemdAnalyze) {
    if (!have("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
    std::string unit = vorn::e2e::read_file(in_root("/usr/lib/systemd/system/quillvorn.service"));
    // verify wants the programs and manual pages the unit names: those of
    // the unpacked tree, since nothing is installed here.
    std::string copy = pkg_->scratch("quillvorn.service");
    std::string exec = unit_setting(unit, "ExecStart");
    std::string at = "\nExecStart=" + exec;
    ASSERT_NE(unit.find(at), std::string::npos);
    unit.replace(unit.find(at), at.size(), "\nExecStart=" + in_root(exec));
    vorn::test::write_file(copy, unit);
    std::string env = "MANPATH=" + quote(in_root("/usr/share/man")) + " ";

    RunResult verify = sh(env + "systemd-analyze verify " + quote(copy));
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(verify.out + verify.err, "");

    // The hardening: systemd rates the exposure at most 2.5 of 10.
    RunResult security =
        sh("systemd-analyze security --offline=yes --threshold=25 " + quote(copy) + " 2>&1");
    EXPECT_EQ(security.status, 0) << security.out;
}

// The unit's ExecStartPre lines run in order as systemd runs them (a "-"
// line may fail, "$$" is a dollar) with the unpacked programs, as the bot's
// user in its working directory: a configuration with an error stops the
// start before ExecStart, with the file and line on standard output (the
// journal); one with only warnings passes.
TEST_F(PackageTest, UnitRefusesToStartOnABrokenConfiguration) {
    std::string unit = vorn::e2e::read_file(in_root("/usr/lib/systemd/system/quillvorn.service"));
    std::vector<std::string> pre;
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ExecStartPre=", 0) == 0) pre.push_back(line.substr(13));
    ASSERT_FALSE(pre.empty());

    vorn::e2e::TempDir work("package-check");
    ::chmod(work.path().c_str(), 0750);
    work.put("quill.list", "handle owner\nmask *!*owner@*\nchannel *\naccess 100\n");
    ::chmod((work / "quill.list").c_str(), 0600);
    const std::string help = in_root("/usr/share/quillvorn/vorn.help");
    ASSERT_EQ(::symlink(help.c_str(), (work / "vorn.help").c_str()), 0);
    // Runs every line; the status of the first one that fails and may not
    // (0 when none does), with what they printed.
    auto start = [&](const std::string& set, std::string* out) {
        work.put("vorn.set", set);
        for (std::string cmd : pre) {
            const bool may_fail = cmd[0] == '-';
            if (may_fail) cmd.erase(0, 1);
            for (std::size_t at = cmd.find("/usr/"); at != std::string::npos;
                 at = cmd.find("/usr/", at + root().size() + 5))
                cmd.insert(at, root());
            for (std::size_t at = cmd.find("$$"); at != std::string::npos; at = cmd.find("$$", at))
                cmd.erase(at, 1);
            for (std::size_t at = cmd.find("/var/lib/quillvorn"); at != std::string::npos;
                 at = cmd.find("/var/lib/quillvorn"))
                cmd.replace(at, 18, work.path());
            RunResult r =
                sh("cd " + quote(work.path()) + " && " + vorn::test::as_bot_user_shell() + cmd);
            *out += r.out;
            if (r.status != 0 && !may_fail) return r.status;
        }
        return 0;
    };
    const std::string base =
        "SERVER 127.0.0.1 6667\nNICK PkgVorn\nUSERFILE quill.list\nCHANNEL #vorn\n";
    std::string out;
    EXPECT_EQ(start(base + "SET MDL lots\n", &out), 1) << out;
    EXPECT_NE(out.find("vorn.set:5: error: SET MDL: bad number \"lots\" (ignored)"),
              std::string::npos)
        << out;
    out.clear();
    EXPECT_EQ(start(base + "SERVER irc.example +6697 noverify\n", &out), 0) << out;
    EXPECT_NE(out.find("vorn.set:5: warning: SERVER irc.example: noverify"), std::string::npos)
        << out;
    out.clear();
    EXPECT_EQ(start(base, &out), 0) << out;
    EXPECT_NE(out.find("vorn.set: 0 error(s), 0 warning(s)"), std::string::npos) << out;
}

// postinst, prerm and postrm against a scratch root (DPKG_ROOT), which holds
// the unpacked files as dpkg would have put them.
TEST_F(PackageTest, InstallMakesTheUserAndDirectoryAndRemovalKeepsThem) {
    if (!vorn::test::running_as_root()) GTEST_SKIP() << "needs root to give files to a user";
    if (!have("systemd-sysusers") || !have("systemd-tmpfiles"))
        GTEST_SKIP() << "systemd-sysusers or systemd-tmpfiles is not installed";
    std::string fake = root();
    ASSERT_EQ(::mkdir((fake + "/etc").c_str(), 0755), 0);
    auto script = [&](const std::string& name, const std::string& args) {
        return sh("DPKG_ROOT=" + quote(fake) + " sh " + quote(pkg_->control() + "/" + name) + " " +
                  args);
    };
    auto user_line = [&]() {
        std::istringstream in(vorn::e2e::read_file(fake + "/etc/passwd"));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("quillvorn:", 0) == 0) return line;
        return std::string();
    };

    RunResult first = script("postinst", "configure ''");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    std::string user = user_line();
    static const std::regex passwd(
        "quillvorn:x:([0-9]+):([0-9]+):Quillvorn IRC bot:/var/lib/quillvorn:/usr/sbin/nologin");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(user, m, passwd)) << user;
    unsigned uid = std::stoul(m[1]), gid = std::stoul(m[2]);
    EXPECT_LT(uid, 1000u) << "a system user";
    EXPECT_NE(vorn::e2e::read_file(fake + "/etc/group").find("quillvorn:x:" + m[2].str() + ":"),
              std::string::npos);

    std::string work = fake + "/var/lib/quillvorn";
    struct stat st {};
    ASSERT_EQ(::lstat(work.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    // The help and random-reply files the bot reads from its directory.
    for (const char* link : {"vorn.help", "randfiles"}) {
        SCOPED_TRACE(link);
        char target[256] = {};
        ASSERT_GT(::readlink((work + "/" + link).c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), std::string("/usr/share/quillvorn/") + link);
        EXPECT_EQ(::stat((fake + target).c_str(), &st), 0) << "the link leads to a shipped file";
    }

    // The bots' files in the directory survive an upgrade, a removal and a
    // purge; so does the user.
    vorn::test::write_file(work + "/quill.list", "handle owner\n");
    RunResult again = script("postinst", "configure 1.0.0-1");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(user_line(), user) << "the same user, made once";
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"prerm", "remove"}, {"postrm", "remove"}, {"postrm", "purge"}}) {
        RunResult r = script(name, args);
        EXPECT_EQ(r.status, 0) << name << " " << args << ": " << r.err;
    }
    EXPECT_EQ(user_line(), user);
    EXPECT_EQ(::stat(work.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(vorn::e2e::read_file(work + "/quill.list"), "handle owner\n");
}

// ---------------------------------------------------------------- end to end

// The unpacked bot started as the unit starts it: as an unprivileged user in
// a fresh working directory of mode 0750, with the unit's umask and command
// line, detaching and writing vorn.pid; then reloaded and stopped by the
// unit's signals, while a client on ngircd watches.
class PackageService : public vorn::e2e::Scenario {
protected:
    void SetUp() override {
        limit(std::chrono::seconds(90));
        std::string deb = find_package();
        if (deb.empty())
            GTEST_SKIP() << "no package in " << VORN_PACKAGE_OUT
                         << ": ctest builds it first (test package_build)";
        pkg_ = std::make_unique<Unpacked>(deb);
        ASSERT_TRUE(pkg_->error().empty()) << pkg_->error();
    }
    void TearDown() override {
        // The detached bot is no child of ours: stop it by its pid.
        if (vorn::test::process_alive(bot_pid_)) ::kill(bot_pid_, SIGKILL);
        Scenario::TearDown();
    }
    // The unit's ExecStart with the unpacked program, and a safety net: the
    // bot ends itself after four minutes if all else fails.
    std::vector<std::string> start_command(const std::string& unit) const {
        std::istringstream exec(unit_setting(unit, "ExecStart"));
        std::vector<std::string> command;
        for (std::string w; exec >> w;) command.push_back(w);
        if (command.empty()) return command;
        command[0] = pkg_->root() + command[0];
        command.push_back("-r");
        command.push_back("240");
        return command;
    }
    // The working directory as the package's install leaves it, with a
    // configuration and a first userlist written by the unpacked seedlist.
    template <class Dir>
    void prepare_work(const Dir& work, int port) {
        const std::string root = pkg_->root();
        for (const char* link : {"vorn.help", "randfiles"}) {
            std::string target = root + "/usr/share/quillvorn/" + link;
            ASSERT_EQ(::symlink(target.c_str(), (work / link).c_str()), 0) << link;
        }
        work.put("vorn.set", "SERVER 127.0.0.1 " + std::to_string(port) +
                                 "\nNICK PkgVorn\nLOGIN qvorn\nUSERFILE quill.list\n"
                                 "SET CDELAY 1\nCHANNEL #vorn\n");
        std::string as_bot = vorn::test::as_bot_user_shell();
        RunResult seed = sh("cd " + quote(work.path()) + " && printf 'sesame\\n' | " + as_bot +
                            quote(root + "/usr/bin/seedlist") + " quill.list owner '*!*owner@*'");
        ASSERT_EQ(seed.status, 0) << seed.out << seed.err;
    }
    std::unique_ptr<Unpacked> pkg_;
    pid_t bot_pid_ = -1;
};

TEST_F(PackageService, StartsDetachedSignsOnReloadsAndSignsOff) {
    using namespace std::chrono_literals;
    namespace e2e = vorn::e2e;
    const std::string root = pkg_->root();
    std::string unit = e2e::read_file(root + "/usr/lib/systemd/system/quillvorn.service");
    std::vector<std::string> command = start_command(unit);
    ASSERT_FALSE(command.empty());

    e2e::IrcServer ircd;
    e2e::TempDir work("package");
    ::chmod(work.path().c_str(), 0750);
    ASSERT_NO_FATAL_FAILURE(prepare_work(work, ircd.port()));

    std::vector<std::string> argv = {
        "/bin/sh", "-c", "umask " + unit_setting(unit, "UMask") + " && exec \"$@\"", "sh"};
    for (const std::string& w : vorn::test::as_bot_user()) argv.push_back(w);
    argv.insert(argv.end(), command.begin(), command.end());
    e2e::Process starter({argv, work.path(), work / "start.log", true, {}});

    // The process that systemd starts detaches and ends with status 0; the
    // bot writes its own pid once it runs on its own.
    ASSERT_TRUE(starter.wait_exit(e2e::after(15000ms))) << starter.log_text();
    EXPECT_EQ(starter.exit_code(), 0) << starter.log_text();
    EXPECT_NE(starter.log_text().find("init: Quillvorn running..."), std::string::npos)
        << starter.log_text();
    auto until = e2e::after(10000ms);
    while (e2e::Clock::now() < until) {
        bot_pid_ = vorn::test::read_pidfile(work / "vorn.pid");
        if (bot_pid_ > 0 && vorn::test::process_alive(bot_pid_)) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(vorn::test::process_alive(bot_pid_)) << "no running bot in vorn.pid";
    EXPECT_NE(bot_pid_, starter.pid());
    if (vorn::test::running_as_root()) {
        std::string status = e2e::read_file("/proc/" + std::to_string(bot_pid_) + "/status");
        const std::string uid = std::to_string(vorn::test::kBotUid);
        EXPECT_NE(status.find("\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\n"),
                  std::string::npos)
            << status;
    }

    // Signed on: it joins its channel and knows the owner seedlist wrote,
    // with the password given to seedlist.
    e2e::Client owner;
    ASSERT_TRUE(owner.connect(ircd.port(), "Owner", "owner"));
    ASSERT_TRUE(join_once_bot_is_op(owner, "#vorn", "PkgVorn"));
    owner.privmsg("PkgVorn", "VERIFY sesame");
    EXPECT_TRUE(owner.expect(e2e::notice_from("PkgVorn", "You are now officially immortal"),
                             "the owner verified"));
    EXPECT_TRUE(owner.expect(e2e::mode_by("PkgVorn", "#vorn", "+o", "Owner"), "the owner opped"));

    // Reload (SIGHUP): the commands of vorn.msg run, and the file goes.
    work.put("vorn.msg", "SAY #vorn reloaded\n");
    ASSERT_EQ(::kill(bot_pid_, SIGHUP), 0);
    EXPECT_TRUE(owner.expect(
        [](const e2e::Line& l) {
            return l.command == "PRIVMSG" && e2e::iequal(l.nick(), "PkgVorn") &&
                   l.param(0) == "#vorn" && l.last() == "reloaded";
        },
        "the command of vorn.msg said on #vorn"));
    // The file goes once its last line has run.
    const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (e2e::file_exists(work / "vorn.msg") && std::chrono::steady_clock::now() < gone_by)
        ::usleep(20000);
    EXPECT_FALSE(e2e::file_exists(work / "vorn.msg"));
    EXPECT_TRUE(vorn::test::process_alive(bot_pid_)) << "a reload does not end the bot";

    // Stop (SIGTERM): the bot signs off and the process ends.
    ASSERT_EQ(::kill(bot_pid_, SIGTERM), 0);
    EXPECT_TRUE(owner.expect(
        [](const e2e::Line& l) {
            return l.command == "QUIT" && e2e::iequal(l.nick(), "PkgVorn") &&
                   l.last().find("(SIGTERM)") != std::string::npos;
        },
        "the bot signing off"));
    EXPECT_TRUE(vorn::test::wait_gone(bot_pid_, 10000)) << "the bot still runs";
}

}  // namespace
