/* Watches the X screen from outside, as a user sees it: starts the given program and, every few
 * milliseconds, counts the screen's "ink" (pixels darker than a light ground, pure black - the
 * root's ground under `-br` - left out). Each time the count moves by more than a blinking caret
 * (or the ink inside REGION appears or goes) it prints "<ms since the program's start> <ink> <ink
 * in REGION>"; it stops SETTLE_MS after the last such change
 * (or after LIMIT_MS) and ends the program. Usage: screen SETTLE_MS LIMIT_MS program [args...] */
#include <X11/Xlib.h>
#include <fcntl.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

#define CARET_PIXELS 120

static long rollup_kb(const char *text, const char *key) {
  const char *at = strstr(text, key);
  return at ? atol(at + strlen(key)) : 0;
}

static void print_tree_memory(pid_t pid) {
  char path[256], buf[8192], name[64] = "";
  snprintf(path, sizeof path, "/proc/%d/comm", (int)pid);
  FILE *f = fopen(path, "r");
  if (f) {
    if (fgets(name, sizeof name, f)) name[strcspn(name, "\n")] = 0;
    fclose(f);
  }
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
  f = fopen(path, "r");
  if (f) {
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    buf[n] = 0;
    fclose(f);
    long anon = rollup_kb(buf, "\nAnonymous:"), shmem = rollup_kb(buf, "\nShmem:") ;
    long rss = rollup_kb(buf, "\nRss:");
    printf("mem %s %ld %ld %ld %ld\n", name, rss, anon, rss - anon - shmem, shmem);
  }
  snprintf(path, sizeof path, "/proc/%d/task/%d/children", (int)pid, (int)pid);
  f = fopen(path, "r");
  if (!f) return;
  int kid;
  while (fscanf(f, "%d", &kid) == 1) print_tree_memory(kid);
  fclose(f);
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: screen SETTLE_MS LIMIT_MS program [args...]\n");
    return 2;
  }
  double settle = atof(argv[1]), limit = atof(argv[2]);
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes attr;
  XGetWindowAttributes(dpy, root, &attr);
  double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  // REGION "x,y,w,h": the ink inside it is counted apart, the place where the awaited text shows.
  int rx = 0, ry = 0, rw = 0, rh = 0;
  if (getenv("REGION")) sscanf(getenv("REGION"), "%d,%d,%d,%d", &rx, &ry, &rw, &rh);
  long last_ink = 0, last_region = 0;
  double last_change = -1;
  for (;;) {
    XImage *img = XGetImage(dpy, root, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
    double at = now_ms() - start;
    long ink = 0, region = 0;
    int changed = 0;
    if (img) {
      for (int y = 0; y < img->height; y++) {
        const unsigned int *row = (const unsigned int *)(img->data + (long)y * img->bytes_per_line);
        for (int x = 0; x < img->width; x++) {
          unsigned int p = row[x] & 0xffffff;
          if (p == 0) continue;
          unsigned int r = p >> 16, g = (p >> 8) & 0xff, b = p & 0xff;
          if (r < 160 && g < 160 && b < 160) {
            ink++;
            if (x >= rx && x < rx + rw && y >= ry && y < ry + rh) region++;
          }
        }
      }
      changed = labs(ink - last_ink) > CARET_PIXELS || (region > 0) != (last_region > 0);
      // SHOTS names a folder for a picture (PPM) of each changed screen, to see what it held.
      const char *shots = getenv("SHOTS");
      if (changed && shots) {
        char name[4096];
        snprintf(name, sizeof name, "%s/%06.0f.ppm", shots, at);
        FILE *f = fopen(name, "wb");
        if (f) {
          fprintf(f, "P6\n%d %d\n255\n", img->width, img->height);
          for (int y = 0; y < img->height; y++) {
            const unsigned int *row = (const unsigned int *)(img->data + (long)y * img->bytes_per_line);
            for (int x = 0; x < img->width; x++) {
              unsigned char px[3] = {row[x] >> 16, row[x] >> 8, row[x]};
              fwrite(px, 1, 3, f);
            }
          }
          fclose(f);
        }
      }
      XDestroyImage(img);
    }
    if (changed) {
      printf("%.1f %ld %ld\n", at, ink, region);
      fflush(stdout);
      last_ink = ink;
      last_region = region;
      last_change = at;
    }
    if ((last_change >= 0 && at - last_change > settle) || at > limit) break;
    usleep(2000);
  }
  // The settled program's resident memory, each process of its tree: "mem NAME RSS ANON FILE SHMEM" (KiB).
  print_tree_memory(child);
  kill(child, SIGTERM);
  waitpid(child, NULL, 0);
  return 0;
}
