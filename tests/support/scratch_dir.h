// The scratch directory of every test and of the load benchmark, without
// GoogleTest: /tmp/<name>-XXXXXX, made afresh, optionally the working
// directory for a while, removed with everything in it at scope exit.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "bot_user.h"
#include "report.h"

namespace vorn::test {

class ScratchDir {
public:
    // Who owns the directory and the files put() writes: the bot's user
    // (when the caller is root) so that a program run as that user may
    // write there, or the caller.
    enum class Owner { Bot, Me };

    ScratchDir() = default;  // no directory until create()
    explicit ScratchDir(const std::string& name, Owner owner = Owner::Me, Report fail = nullptr,
                        const char* keep = nullptr) {
        create(name, owner, fail, keep);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() { release(); }

    // Makes /tmp/<name>-XXXXXX (mode 0755), which stays at release when
    // the environment variable named `keep` is set; false (reported) when
    // it cannot be made.
    bool create(const std::string& name, Owner owner = Owner::Me, Report fail = nullptr,
                const char* keep = nullptr) {
        release();
        owner_ = owner;
        fail_ = fail;
        keep_ = keep;
        std::string tmpl = "/tmp/" + name + "-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) {
            report(fail_, "mkdtemp " + tmpl + ": " + std::strerror(errno));
            return false;
        }
        path_ = tmpl;
        ::chmod(path_.c_str(), 0755);
        return own(path_);
    }
    // Makes it (unless made) and works in it until release; false
    // (reported) on failure.
    bool enter(const std::string& name = "vorn-work") {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            report(fail_, std::string("getcwd: ") + std::strerror(errno));
            return false;
        }
        if (path_.empty() && !create(name, owner_, fail_, keep_)) return false;
        if (::chdir(path_.c_str()) != 0) {
            report(fail_, "chdir " + path_ + ": " + std::strerror(errno));
            return false;
        }
        oldcwd_ = cwd;
        return true;
    }
    // Goes back to the former working directory and removes the directory.
    void release() {
        if (!oldcwd_.empty() && ::chdir(oldcwd_.c_str()) != 0) std::perror("chdir");
        oldcwd_.clear();
        if (!path_.empty() && (keep_ == nullptr || std::getenv(keep_) == nullptr)) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
        path_.clear();
    }

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string operator/(const std::string& name) const { return file(name); }

    // Writes a file afresh with `mode`, owned as the directory is; false
    // (reported) when it cannot be written.
    bool put(const std::string& name, const std::string& text, mode_t mode = 0644) const {
        std::string p = file(name);
        ::unlink(p.c_str());
        {
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out.flush()) {
                report(fail_, "cannot write " + p);
                return false;
            }
        }
        ::chmod(p.c_str(), mode);
        return own(p);
    }
    // The file's content; "" when it cannot be read.
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string& name) const {
        struct stat st {};
        return ::stat(file(name).c_str(), &st) == 0;
    }
    // Copies a program file into the directory (mode 0755); its path.
    std::string copy_program(const std::string& from, const std::string& name) const {
        std::ifstream in(from, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        put(name, ss.str(), 0755);
        return file(name);
    }
    // Makes a subdirectory owned as the directory is; its path.
    std::string subdir(const std::string& name) const {
        std::string p = file(name);
        if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST)
            report(fail_, "mkdir " + p + ": " + std::strerror(errno));
        own(p);
        return p;
    }

private:
    bool own(const std::string& p) const {
        if (owner_ == Owner::Me || give_to_bot(p)) return true;
        report(fail_, "chown " + p + ": " + std::strerror(errno));
        return false;
    }

    std::string path_;
    std::string oldcwd_;
    Owner owner_ = Owner::Me;
    Report fail_ = nullptr;
    const char* keep_ = nullptr;
};

}  // namespace vorn::test
