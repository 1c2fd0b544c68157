// A FUSE file system for the program tests whose statfs takes its time, as a file system daemon that
// serves one request at a time or a disk that is spinning up does: an empty, writable-looking root
// folder, and every statfs answered only after the delay in seconds written in the control file (read
// again every 20 ms, so that the test can shorten a wait under way; 10 s when the file holds no number).
//
//   slow_statfs_fs CONTROL_FILE MOUNT_POINT [FUSE options...]
//
// Runs in the foreground, multithreaded: while one statfs waits, the other requests are answered at once.
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static const char* g_control = NULL;

static double DelaySeconds(void) {
    double seconds = 10;
    FILE* f = fopen(g_control, "re");
    if (f != NULL) {
        if (fscanf(f, "%lf", &seconds) != 1) {
            seconds = 10;
        }
        fclose(f);
    }
    return seconds;
}

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int SlowStatfs(const char* path, struct statvfs* out) {
    (void)path;
    const double start = Now();
    while (Now() - start < DelaySeconds()) {
        usleep(20000);
    }
    memset(out, 0, sizeof *out);
    out->f_bsize = 4096;
    out->f_frsize = 4096;
    out->f_blocks = 262144; // 1 GiB
    out->f_bfree = 131072;  // 512 MiB, of which the running user may fill 384 MiB
    out->f_bavail = 98304;
    out->f_files = 65536;
    out->f_ffree = 65000;
    out->f_favail = 65000;
    out->f_namemax = 255;
    return 0;
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    st->st_mode = S_IFDIR | 0777;
    st->st_nlink = 2;
    st->st_uid = getuid();
    st->st_gid = getgid();
    return 0;
}

static int Access(const char* path, int mask) {
    (void)mask;
    return strcmp(path, "/") == 0 ? 0 : -ENOENT;
}

static int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                   struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    return 0;
}

static const struct fuse_operations kOperations = {
    .getattr = GetAttr,
    .statfs = SlowStatfs,
    .access = Access,
    .readdir = ReadDir,
};

int main(int argc, char* argv[]) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s CONTROL_FILE MOUNT_POINT [FUSE options...]\n", argv[0]);
        return 2;
    }
    g_control = argv[1];
    // fuse_main sees: program, -f (foreground), the mount point and the options.
    char** args = calloc((size_t)argc + 1, sizeof *args);
    if (args == NULL) {
        return 1;
    }
    int n = 0;
    args[n++] = argv[0];
    args[n++] = "-f";
    for (int i = 2; i < argc; ++i) {
        args[n++] = argv[i];
    }
    const int status = fuse_main(n, args, &kOperations, NULL);
    free(args);
    return status;
}
