/*
 * Shows, without the converter, that FAT through fusefat can leave an unrelated file holding the
 * bytes of another: a writer is ended by SIGHUP in the middle of one big write() to a file
 * "partial", and its handler removes "partial" and ends the program as the signal would, as any
 * careful writer does. After some runs, LinText.txt beside it (7 bytes, "earlier") reads
 * "xxxxxxx", the bytes of the removed file, and stays so after a remount, while fsck.vfat finds
 * nothing wrong. exFAT (exfat-fuse) and ext4 never show it. Closing "partial" before removing
 * it makes it worse (every run), so the program cannot avoid it by the order of its calls.
 *
 * Run as root (the mount is private to the shell that unshare starts):
 *   cc -o /tmp/reproducer docs/fusefat-reproducer.c
 *   unshare -m sh -c 'mount --make-rprivate / && cd /tmp && truncate -s 64M fat.img &&
 *     mkfs.vfat -F 32 fat.img && mkdir -p fat && fusefat -o rw+ fat.img fat && cd fat &&
 *     /tmp/reproducer && /tmp/reproducer close-first; cd /tmp && umount fat'
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int partial = -1;
static int closeFirst = 0;

static void removeAndEnd(int received)
{
    if (closeFirst) {
        close(partial);
    }
    unlink("partial");
    signal(received, SIG_DFL);
    raise(received);
}

int main(int argc, char** argv)
{
    closeFirst = argc > 1 && strcmp(argv[1], "close-first") == 0;
    const int runs = 10;
    const size_t size = 8 << 20;
    char* bytes = malloc(size);
    memset(bytes, 'x', size);
    int wrong = 0;
    for (int run = 0; run < runs; ++run) {
        int old = open("LinText.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        write(old, "earlier", 7);
        close(old);
        pid_t child = fork();
        if (child == 0) {
            signal(SIGHUP, removeAndEnd);
            partial = open("partial", O_WRONLY | O_CREAT | O_EXCL, 0644);
            write(partial, bytes, size);
            close(partial);
            rename("partial", "LinText.txt");
            _exit(0);
        }
        struct timespec pause = {0, (50 + 30 * run) * 1000000L};
        nanosleep(&pause, NULL);
        kill(child, SIGHUP);
        waitpid(child, NULL, 0);
        char back[8] = {0};
        int again = open("LinText.txt", O_RDONLY);
        ssize_t got = read(again, back, 7);
        off_t length = lseek(again, 0, SEEK_END);
        close(again);
        int fine = (got == 7 && memcmp(back, "earlier", 7) == 0) || length == (off_t)size;
        wrong += !fine;
        printf("run %d: LinText.txt has %lld bytes and starts with %.7s%s\n", run,
               (long long)length, back, fine ? "" : "  <- neither the old bytes nor the new");
        unlink("partial");
    }
    printf("%s: %d of %d runs left LinText.txt holding neither\n",
           closeFirst ? "closed, then removed" : "removed while open", wrong, runs);
    free(bytes);
    return 0;
}
