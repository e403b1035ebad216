// Whole-file saves through a temporary beside the file.
#include "core/savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vorn {

namespace {

bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The file a save of `path` goes through, beside the file itself: a symbolic
// link is followed to the file it names, as an in-place rewrite would.
std::string target_of(const char* path) {
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) != nullptr ? std::string(resolved) : std::string(path);
}

std::string temp_of(const std::string& target) { return target + SAVE_SUFFIX; }

// Still the file that `fd` wrote? Another process saving the same file may
// have removed ours and put its own half-written one in its place.
bool still_ours(int fd, const std::string& tmp) {
    struct stat mine {};
    struct stat there {};
    return ::fstat(fd, &mine) == 0 && ::lstat(tmp.c_str(), &there) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

// The directory part of `path` ("." when it has none).
std::string dir_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<std::size_t>(slash - path));
}

}  // namespace

void remove_save_leftover(const char* path) {
    // whatever stands there goes: a symbolic link is removed, never followed
    ::unlink(temp_of(target_of(path)).c_str());
}

int save_file(const char* path, const std::string& data, int replace) {
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return 0;
    }
    const std::string target = target_of(path);
    path = target.c_str();
    const std::string tmp = temp_of(target);
    // Whatever stands at the temporary's name goes first; the exclusive
    // create then never writes through a link someone put there.
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    // The new file gets the old one's permission bits, or 0666 less the umask.
    struct stat st {};
    mode_t mode;
    if (::stat(path, &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(022);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, data) && ::fsync(fd) == 0;
    int saved_errno = errno;
    const bool ours = still_ours(fd, tmp);
    if (ok && !ours) {
        ok = false;
        saved_errno = EBUSY;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    if (ok) {
        if (replace) {
            ok = ::rename(tmp.c_str(), path) == 0;
        } else {
            ok = ::link(tmp.c_str(), path) == 0;  // fails with EEXIST
        }
        saved_errno = errno;
    }
    if ((!ok || !replace) && ours) ::unlink(tmp.c_str());
    if (!ok) {
        errno = saved_errno;
        return 0;
    }
    // Make the new directory entry durable too.
    int dfd = ::open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 1;
}

}  // namespace vorn
