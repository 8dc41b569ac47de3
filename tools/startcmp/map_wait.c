/* Starts a command and prints how long it took until it mapped its first window.
 *
 *     map_wait <timeout ms> <command> [arguments...]
 *
 * Watches the X display's root window (DISPLAY) for the first top-level window that is mapped,
 * not override-redirect and larger than 1 x 1 pixels, then prints "mapped <ms> <pid>" on
 * standard output and flushes it; the command keeps running and map_wait waits for it, so the
 * caller can measure it further and stop it with a signal to map_wait's process group. Prints
 * "timeout <ms> <pid>" when no window came in time. Meant for a display with nothing else on it.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

/* A window gone before it was looked at is no error. */
static int ignore_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

static int counts(Display* d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return 0;
    return !a.override_redirect && a.width > 1 && a.height > 1;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: map_wait <timeout ms> <command> [arguments...]\n");
        return 2;
    }
    const double timeout = atof(argv[1]);
    /* A busy display may refuse a connection for a moment. */
    Display* d = NULL;
    for (int tries = 0; !d && tries < 20; ++tries) {
        d = XOpenDisplay(NULL);
        if (!d) usleep(100000);
    }
    if (!d) {
        fprintf(stderr, "map_wait: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    const double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        close(ConnectionNumber(d));
        execvp(argv[2], argv + 2);
        perror("map_wait: exec");
        _exit(127);
    }
    int fd = ConnectionNumber(d);
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && e.xmap.event == root && counts(d, e.xmap.window)) {
                printf("mapped %.1f %d\n", now_ms() - start, (int)pid);
                fflush(stdout);
                XCloseDisplay(d);
                int status = 0;
                waitpid(pid, &status, 0);
                return 0;
            }
        }
        const double left = timeout - (now_ms() - start);
        if (left <= 0) break;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        struct timeval tv = {(time_t)(left / 1000), (suseconds_t)((long)left % 1000) * 1000};
        select(fd + 1, &fds, NULL, NULL, &tv);
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            printf("exited %.1f %d\n", now_ms() - start, (int)pid);
            return 1;
        }
    }
    printf("timeout %.1f %d\n", now_ms() - start, (int)pid);
    fflush(stdout);
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    return 1;
}
