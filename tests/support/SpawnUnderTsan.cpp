// Built into the tests of the thread-sanitizer build only. Qt starts a process with clone() and
// the vfork flags, which this sanitizer's runtime cannot follow (it stops in its own check).
// Such a start is made a fork() here, which the runtime follows; the child runs Qt's start-up
// and exec as it would after a vfork.
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

extern "C" int __interceptor_clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list more;
    va_start(more, arg);
    pid_t* parentTid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    pid_t* childTid = va_arg(more, pid_t*);
    va_end(more);
    if ((flags & CLONE_VM) == 0)
        return __interceptor_clone(fn, stack, flags, arg, parentTid, tls, childTid);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(fn(arg));
    if (pid > 0 && (flags & CLONE_PIDFD) != 0)
        *parentTid = static_cast<pid_t>(syscall(SYS_pidfd_open, pid, 0));
    return pid;
}
