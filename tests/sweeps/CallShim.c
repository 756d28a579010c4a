// A preloaded library (LD_PRELOAD) that numbers the file-system and network calls of a process
// and, on request, kills the process at one of them, makes one of them fail, or records what
// they changed. The sweeps use it to stop the command-line client at every point of a run.
//
// Counted calls ("points"), numbered from 1 in the order they are made:
// - the calls that open, create, change, flush, rename, link or remove a name or a file below
//   one of the roots (PELLORAN_SHIM_ROOTS, ":"-separated absolute paths): open/openat/creat,
//   mkdir/mkdirat, write/pwrite/writev, fsync/fdatasync, rename/renameat/renameat2 (also through
//   syscall()), link/linkat, unlink/unlinkat, fchmod, ftruncate. Reads are not points: killing
//   at one leaves the same files as killing at the next call that changes something.
// - every network call on an internet socket: connect, send/sendto/sendmsg, write/writev,
//   recv/recvfrom/recvmsg, read/readv.
// PELLORAN_SHIM_KINDS (","-separated kinds: open, mkdir, write, fsync, rename, link, unlink,
// chmod, truncate, connect, send, recv) narrows the points to those kinds.
//
// Besides its number among all points, every file-system point has a number among the file-system
// points alone ("fs="), which does not shift when the network splits its traffic differently.
//
// Actions: PELLORAN_SHIM_KILL_AT=N sends SIGKILL to the process before point N is carried out
// (PELLORAN_SHIM_KILL_AT_FS=N: before file-system point N);
// PELLORAN_SHIM_FAIL_AT=N with PELLORAN_SHIM_ERRNO=E makes point N return -1 with errno E without
// carrying it out. PELLORAN_SHIM_LOG=FILE appends one line per point once it was made:
// "N kind path fs=M ino=I [flags=F] [at=OFFSET len=LEN data=POS] [from=PATH] result=R" (path "-"
// and fs=0 for the network; a point killed or failed ends with "killed" or "failed errno=E"); with
// PELLORAN_SHIM_DATA=FILE the bytes of every file write are appended there, at POS.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

enum Kind { OPEN, MKDIR, WRITE, FSYNC, RENAME, LINK, UNLINK, CHMOD, TRUNCATE, CONNECT, SEND, RECV };
static const char* const kindNames[] = {"open",   "mkdir", "write",    "fsync",   "rename", "link",
                                        "unlink", "chmod", "truncate", "connect", "send",   "recv"};

#define MAX_ROOTS 4
static char roots[MAX_ROOTS][PATH_MAX];
static int rootCount;
static unsigned kindMask = ~0u;
static long killAt = -1, killAtFs = -1, failAt = -1;
static int failErrno = EIO;
static int logFd = -1, dataFd = -1;
static long counter, fsCounter;

static long rawSyscall(long n, long a, long b, long c, long d, long e, long f) {
    static long (*real)(long, ...);
    if (!real) real = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return real(n, a, b, c, d, e, f);
}

// The shim's own output never goes through the wrapped calls.
static void emit(int fd, const void* bytes, size_t size) {
    const char* p = bytes;
    while (size > 0) {
        long n = rawSyscall(SYS_write, fd, (long)p, (long)size, 0, 0, 0);
        if (n <= 0) return;
        p += n;
        size -= (size_t)n;
    }
}

__attribute__((constructor)) static void configure(void) {
    const char* text = getenv("PELLORAN_SHIM_ROOTS");
    if (text) {
        const char* start = text;
        while (*start && rootCount < MAX_ROOTS) {
            const char* end = strchr(start, ':');
            size_t length = end ? (size_t)(end - start) : strlen(start);
            if (length > 0 && length < PATH_MAX) {
                memcpy(roots[rootCount], start, length);
                roots[rootCount++][length] = '\0';
            }
            if (!end) break;
            start = end + 1;
        }
    }
    if ((text = getenv("PELLORAN_SHIM_KINDS"))) {
        kindMask = 0;
        for (unsigned k = 0; k < sizeof kindNames / sizeof *kindNames; ++k) {
            const size_t length = strlen(kindNames[k]);
            for (const char* p = text; (p = strstr(p, kindNames[k])); p += length)
                if ((p == text || p[-1] == ',') && (p[length] == ',' || p[length] == '\0'))
                    kindMask |= 1u << k;
        }
    }
    if ((text = getenv("PELLORAN_SHIM_KILL_AT"))) killAt = atol(text);
    if ((text = getenv("PELLORAN_SHIM_KILL_AT_FS"))) killAtFs = atol(text);
    if ((text = getenv("PELLORAN_SHIM_FAIL_AT"))) failAt = atol(text);
    if ((text = getenv("PELLORAN_SHIM_ERRNO"))) failErrno = atoi(text);
    if ((text = getenv("PELLORAN_SHIM_LOG")))
        logFd = (int)rawSyscall(SYS_openat, AT_FDCWD, (long)text,
                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600, 0, 0);
    if ((text = getenv("PELLORAN_SHIM_DATA")))
        dataFd = (int)rawSyscall(SYS_openat, AT_FDCWD, (long)text,
                                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600, 0, 0);
}

static int underRoot(const char* path) {
    for (int i = 0; i < rootCount; ++i) {
        const size_t length = strlen(roots[i]);
        if (strncmp(path, roots[i], length) == 0 && (path[length] == '/' || path[length] == '\0'))
            return 1;
    }
    return 0;
}

static void fdPath(int fd, char* out) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long n = rawSyscall(SYS_readlink, (long)link, (long)out, PATH_MAX - 1, 0, 0, 0);
    out[n > 0 ? n : 0] = '\0';
}

// The absolute, lexical form of a path given relative to a directory descriptor.
static void atPath(int dirfd, const char* path, char* out) {
    char base[PATH_MAX];
    if (path[0] == '/') {
        snprintf(out, PATH_MAX, "%s", path);
        return;
    }
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) base[0] = '\0';
    } else {
        fdPath(dirfd, base);
    }
    snprintf(out, PATH_MAX, "%s/%s", base, path);
}

static int internetSocket(int fd) {
    struct stat info;
    if (rawSyscall(SYS_fstat, fd, (long)&info, 0, 0, 0, 0) != 0 || !S_ISSOCK(info.st_mode))
        return 0;
    int domain = 0;
    socklen_t length = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) return 0;
    return domain == AF_INET || domain == AF_INET6;
}

// One call being made: whether it is a point, and its number.
struct Point {
    long number;    // 0: not a point
    long fsNumber;  // 0 for the network
    enum Kind kind;
    char path[PATH_MAX];
    char from[PATH_MAX];
};

// Decides whether the call is a point and carries out a kill or a failure asked for it.
// Returns 1 when the call must fail instead of being made.
static int arrive(struct Point* point, enum Kind kind, const char* path) {
    point->number = 0;
    point->kind = kind;
    if (!(kindMask & (1u << kind))) return 0;
    if (path && !underRoot(path)) return 0;
    snprintf(point->path, PATH_MAX, "%s", path ? path : "-");
    point->number = __atomic_add_fetch(&counter, 1, __ATOMIC_SEQ_CST);
    point->fsNumber = path ? __atomic_add_fetch(&fsCounter, 1, __ATOMIC_SEQ_CST) : 0;
    if (point->number == killAt || (point->fsNumber && point->fsNumber == killAtFs)) {
        char line[PATH_MAX + 64];
        const int n = snprintf(line, sizeof line, "%ld %s %s fs=%ld killed\n", point->number,
                               kindNames[kind], point->path, point->fsNumber);
        if (logFd >= 0) emit(logFd, line, (size_t)n);
        kill(getpid(), SIGKILL);
    }
    if (point->number == failAt) {
        char line[PATH_MAX + 64];
        const int n =
            snprintf(line, sizeof line, "%ld %s %s fs=%ld failed errno=%d\n", point->number,
                     kindNames[kind], point->path, point->fsNumber, failErrno);
        if (logFd >= 0) emit(logFd, line, (size_t)n);
        errno = failErrno;
        return 1;
    }
    return 0;
}

static long inodeOfFd(int fd) {
    struct stat info;
    return rawSyscall(SYS_fstat, fd, (long)&info, 0, 0, 0, 0) == 0 ? (long)info.st_ino : -1;
}

static long inodeOfPath(const char* path) {
    struct stat info;
    return rawSyscall(SYS_newfstatat, AT_FDCWD, (long)path, (long)&info, AT_SYMLINK_NOFOLLOW, 0,
                      0) == 0
               ? (long)info.st_ino
               : -1;
}

// Logs a point once it was made. `extra` holds the kind's own fields.
static void leave(const struct Point* point, long inode, const char* extra, long result) {
    if (point->number == 0 || logFd < 0) return;
    const int saved = errno;
    char line[3 * PATH_MAX];
    const int n = snprintf(line, sizeof line, "%ld %s %s fs=%ld ino=%ld%s%s result=%ld\n",
                           point->number, kindNames[point->kind], point->path, point->fsNumber,
                           inode, extra[0] ? " " : "", extra, result);
    emit(logFd, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
    errno = saved;
}

// The C library's own function of that name.
#define REAL(name)                        \
    static __typeof__(name)* real_##name; \
    if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

static int openPoint(int dirfd, const char* path, int flags, mode_t mode, const char* name) {
    typedef int (*OpenAt)(int, const char*, int, ...);
    static OpenAt realOpenat;
    if (!realOpenat) realOpenat = (OpenAt)dlsym(RTLD_NEXT, "openat");
    (void)name;
    char full[PATH_MAX];
    atPath(dirfd, path, full);
    struct Point point;
    if (arrive(&point, OPEN, full)) return -1;
    const int fd = realOpenat(dirfd, path, flags, mode);
    char extra[64];
    snprintf(extra, sizeof extra, "flags=%d", flags);
    leave(&point, fd >= 0 ? inodeOfFd(fd) : -1, extra, fd);
    return fd;
}

static mode_t modeArgument(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArgument(flags, ap);
    va_end(ap);
    return openPoint(AT_FDCWD, path, flags, mode, "open");
}
int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArgument(flags, ap);
    va_end(ap);
    return openPoint(AT_FDCWD, path, flags, mode, "open64");
}
int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArgument(flags, ap);
    va_end(ap);
    return openPoint(dirfd, path, flags, mode, "openat");
}
int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArgument(flags, ap);
    va_end(ap);
    return openPoint(dirfd, path, flags, mode, "openat64");
}
int __open_2(const char* path, int flags) {
    return openPoint(AT_FDCWD, path, flags, 0, "open");
}
int __open64_2(const char* path, int flags) {
    return openPoint(AT_FDCWD, path, flags, 0, "open");
}
int __openat_2(int dirfd, const char* path, int flags) {
    return openPoint(dirfd, path, flags, 0, "openat");
}
int __openat64_2(int dirfd, const char* path, int flags) {
    return openPoint(dirfd, path, flags, 0, "openat");
}
int creat(const char* path, mode_t mode) {
    return openPoint(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, "creat");
}
int creat64(const char* path, mode_t mode) {
    return creat(path, mode);
}

int mkdir(const char* path, mode_t mode) {
    REAL(mkdir);
    char full[PATH_MAX];
    atPath(AT_FDCWD, path, full);
    struct Point point;
    if (arrive(&point, MKDIR, full)) return -1;
    const int result = real_mkdir(path, mode);
    leave(&point, result == 0 ? inodeOfPath(full) : -1, "", result);
    return result;
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    REAL(mkdirat);
    char full[PATH_MAX];
    atPath(dirfd, path, full);
    struct Point point;
    if (arrive(&point, MKDIR, full)) return -1;
    const int result = real_mkdirat(dirfd, path, mode);
    leave(&point, result == 0 ? inodeOfPath(full) : -1, "", result);
    return result;
}

// A write to a file below a root, or a send on an internet socket; anything else is no point.
static int writeArrive(struct Point* point, int fd, char* path) {
    point->number = 0;
    if (internetSocket(fd)) return arrive(point, SEND, NULL);
    fdPath(fd, path);
    if (path[0] != '/' || !underRoot(path)) return 0;
    return arrive(point, WRITE, path);
}

static void recordWrite(const struct Point* point, int fd, off_t at, const void* bytes,
                        long result) {
    if (point->number == 0) return;
    char extra[128] = "";
    if (point->kind == WRITE) {
        long position = -1;
        if (dataFd >= 0 && result > 0) {
            position = rawSyscall(SYS_lseek, dataFd, 0, SEEK_END, 0, 0, 0);
            emit(dataFd, bytes, (size_t)result);
        }
        snprintf(extra, sizeof extra, "at=%lld len=%ld data=%ld", (long long)at, result, position);
    }
    leave(point, point->kind == WRITE ? inodeOfFd(fd) : -1, extra, result);
}

ssize_t write(int fd, const void* bytes, size_t size) {
    REAL(write);
    struct Point point;
    char path[PATH_MAX];
    if (writeArrive(&point, fd, path)) return -1;
    const off_t at = point.number && point.kind == WRITE
                         ? (off_t)rawSyscall(SYS_lseek, fd, 0, SEEK_CUR, 0, 0, 0)
                         : 0;
    const ssize_t result = real_write(fd, bytes, size);
    recordWrite(&point, fd, at, bytes, result);
    return result;
}

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
    REAL(pwrite);
    struct Point point;
    char path[PATH_MAX];
    if (writeArrive(&point, fd, path)) return -1;
    const ssize_t result = real_pwrite(fd, bytes, size, offset);
    recordWrite(&point, fd, offset, bytes, result);
    return result;
}
ssize_t pwrite64(int fd, const void* bytes, size_t size, off_t offset) {
    return pwrite(fd, bytes, size, offset);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
    REAL(writev);
    struct Point point;
    char path[PATH_MAX];
    if (writeArrive(&point, fd, path)) return -1;
    if (point.number && point.kind == WRITE) {
        // Recorded as one write per buffer, so that the data log stays one piece per call.
        errno = ENOTSUP;
        return -1;
    }
    const ssize_t result = real_writev(fd, vector, count);
    leave(&point, -1, "", result);
    return result;
}

static int fdPoint(struct Point* point, enum Kind kind, int fd, char* path) {
    fdPath(fd, path);
    point->number = 0;
    if (path[0] != '/' || !underRoot(path)) return 0;
    return arrive(point, kind, path);
}

int fsync(int fd) {
    REAL(fsync);
    struct Point point;
    char path[PATH_MAX];
    if (fdPoint(&point, FSYNC, fd, path)) return -1;
    const int result = real_fsync(fd);
    leave(&point, inodeOfFd(fd), "", result);
    return result;
}
int fdatasync(int fd) {
    REAL(fdatasync);
    struct Point point;
    char path[PATH_MAX];
    if (fdPoint(&point, FSYNC, fd, path)) return -1;
    const int result = real_fdatasync(fd);
    leave(&point, inodeOfFd(fd), "", result);
    return result;
}
int fchmod(int fd, mode_t mode) {
    REAL(fchmod);
    struct Point point;
    char path[PATH_MAX];
    if (fdPoint(&point, CHMOD, fd, path)) return -1;
    const int result = real_fchmod(fd, mode);
    leave(&point, inodeOfFd(fd), "", result);
    return result;
}
int ftruncate(int fd, off_t length) {
    REAL(ftruncate);
    struct Point point;
    char path[PATH_MAX];
    if (fdPoint(&point, TRUNCATE, fd, path)) return -1;
    const int result = real_ftruncate(fd, length);
    leave(&point, inodeOfFd(fd), "", result);
    return result;
}
int ftruncate64(int fd, off_t length) {
    return ftruncate(fd, length);
}

// rename, link: the point's path is the new name, `from` the old one.
static int twoNamePoint(struct Point* point, enum Kind kind, int fromDir, const char* from,
                        int toDir, const char* to) {
    char full[PATH_MAX];
    atPath(toDir, to, full);
    if (arrive(point, kind, full)) return 1;
    if (point->number) atPath(fromDir, from, point->from);
    return 0;
}

static void leaveTwoNames(const struct Point* point, long result) {
    if (point->number == 0) return;
    char extra[PATH_MAX + 8];
    snprintf(extra, sizeof extra, "from=%s", point->from);
    leave(point, result == 0 ? inodeOfPath(point->path) : -1, extra, result);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    struct Point point;
    if (twoNamePoint(&point, RENAME, fromDir, from, toDir, to)) return -1;
    const long result = rawSyscall(SYS_renameat2, fromDir, (long)from, toDir, (long)to, flags, 0);
    leaveTwoNames(&point, result);
    return (int)result;
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
    return renameat2(fromDir, from, toDir, to, 0);
}
int rename(const char* from, const char* to) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    REAL(linkat);
    struct Point point;
    if (twoNamePoint(&point, LINK, fromDir, from, toDir, to)) return -1;
    const int result = real_linkat(fromDir, from, toDir, to, flags);
    leaveTwoNames(&point, result);
    return result;
}
int link(const char* from, const char* to) {
    return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int unlinkat(int dirfd, const char* path, int flags) {
    REAL(unlinkat);
    char full[PATH_MAX];
    atPath(dirfd, path, full);
    struct Point point;
    if (arrive(&point, UNLINK, full)) return -1;
    const long inode = point.number ? inodeOfPath(full) : -1;
    const int result = real_unlinkat(dirfd, path, flags);
    leave(&point, inode, "", result);
    return result;
}
int unlink(const char* path) {
    return unlinkat(AT_FDCWD, path, 0);
}

long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_renameat2) {
        struct Point point;
        if (twoNamePoint(&point, RENAME, (int)a[0], (const char*)a[1], (int)a[2],
                         (const char*)a[3]))
            return -1;
        const long result = rawSyscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
        leaveTwoNames(&point, result);
        return result;
    }
    return rawSyscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// The network.
static int socketArrive(struct Point* point, enum Kind kind, int fd) {
    point->number = 0;
    if (!(kindMask & (1u << kind)) || !internetSocket(fd)) return 0;
    return arrive(point, kind, NULL);
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
    REAL(connect);
    struct Point point;
    point.number = 0;
    if ((address->sa_family == AF_INET || address->sa_family == AF_INET6) &&
        arrive(&point, CONNECT, NULL))
        return -1;
    const int result = real_connect(fd, address, length);
    leave(&point, -1, "", result);
    return result;
}

#define SOCKET_CALL(kind, name, ret, params, args)     \
    ret name params {                                  \
        REAL(name);                                    \
        struct Point point;                            \
        if (socketArrive(&point, kind, fd)) return -1; \
        const ret result = real_##name args;           \
        leave(&point, -1, "", (long)result);           \
        return result;                                 \
    }

SOCKET_CALL(SEND, send, ssize_t, (int fd, const void* b, size_t n, int f), (fd, b, n, f))
SOCKET_CALL(SEND, sendto, ssize_t,
            (int fd, const void* b, size_t n, int f, const struct sockaddr* a, socklen_t l),
            (fd, b, n, f, a, l))
SOCKET_CALL(SEND, sendmsg, ssize_t, (int fd, const struct msghdr* m, int f), (fd, m, f))
SOCKET_CALL(RECV, recv, ssize_t, (int fd, void* b, size_t n, int f), (fd, b, n, f))
SOCKET_CALL(RECV, recvfrom, ssize_t,
            (int fd, void* b, size_t n, int f, struct sockaddr* a, socklen_t* l),
            (fd, b, n, f, a, l))
SOCKET_CALL(RECV, recvmsg, ssize_t, (int fd, struct msghdr* m, int f), (fd, m, f))
SOCKET_CALL(RECV, read, ssize_t, (int fd, void* b, size_t n), (fd, b, n))
SOCKET_CALL(RECV, readv, ssize_t, (int fd, const struct iovec* v, int n), (fd, v, n))
