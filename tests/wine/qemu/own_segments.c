// Preloaded into 32-bit Wine under qemu-i386 (user mode) by the i686 stage: gives every thread segment
// descriptors of its own.
//
// On Linux each thread has its own thread-local GDT entries (set_thread_area); qemu-i386 keeps one GDT for
// all the threads of a process. glibc's %gs and Wine's %fs (the TEB) are such entries, so once a second
// thread exists, any thread that reloads %gs or %fs (Wine does on every return through its syscall
// dispatcher's full path, in its signal handlers, and qemu on every sigreturn) gets the TLS block and the
// TEB of the thread created last. threads_limit.c shows it. The LDT is one per process on Linux as well,
// and qemu shares it the same way, so descriptors there are right for every thread:
// - Wine is told that set_thread_area is missing, and so gives each thread's TEB an LDT entry of its own
//   (from entry 512 on, leaving the lower ones for libc, as Wine itself expects);
// - each thread's glibc TLS block moves to an LDT entry below 512 before the thread runs any code of Wine.
// A new thread still receives its TLS block through the GDT (clone's CLONE_SETTLS), so the entry is set to
// the creator's own block while glibc reads it, and the new thread reads its block before anything can
// reload %gs.
#define _GNU_SOURCE
#include <asm/ldt.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>

enum { kFirstWineEntry = 512 };

static long (*real_syscall)(long, ...);
static int (*real_pthread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
static unsigned short gdt_gs;  // glibc's selector, as the first thread had it
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned char entry_used[kFirstWineEntry];
static pthread_key_t entry_key;

static unsigned short get_gs(void) {
  unsigned short selector;
  __asm__ volatile("movw %%gs,%0" : "=r"(selector));
  return selector;
}

static void set_gs(unsigned short selector) {
  __asm__ volatile("movw %0,%%gs" ::"r"(selector));
}

// glibc's TLS block begins with a pointer to itself.
static unsigned long tls_block(void) {
  unsigned long block;
  __asm__ volatile("movl %%gs:0,%0" : "=r"(block));
  return block;
}

static struct user_desc tls_descriptor(unsigned entry, unsigned long base) {
  struct user_desc descriptor;
  memset(&descriptor, 0, sizeof descriptor);
  descriptor.entry_number = entry;
  descriptor.base_addr = base;
  descriptor.limit = 0xfffff;
  descriptor.seg_32bit = 1;
  descriptor.limit_in_pages = 1;
  descriptor.useable = 1;
  return descriptor;
}

static void release_entry(void* entry) {
  pthread_mutex_lock(&lock);
  entry_used[(long)entry] = 0;
  pthread_mutex_unlock(&lock);
}

static void move_tls_to_ldt(void) {
  long entry;
  pthread_mutex_lock(&lock);
  for (entry = 1; entry < kFirstWineEntry && entry_used[entry]; ++entry) {
  }
  if (entry < kFirstWineEntry) entry_used[entry] = 1;
  pthread_mutex_unlock(&lock);
  if (entry == kFirstWineEntry) abort();
  struct user_desc descriptor = tls_descriptor(entry, tls_block());
  if (real_syscall(SYS_modify_ldt, 0x11, &descriptor, sizeof descriptor) != 0) abort();
  set_gs((entry << 3) | 7);  // LDT, privilege 3
  pthread_setspecific(entry_key, (void*)entry);
}

__attribute__((constructor)) static void start(void) {
  // Wine's 64-bit processes, started from this one, are not emulated.
  unsetenv("LD_PRELOAD");
  real_syscall = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
  real_pthread_create = dlsym(RTLD_NEXT, "pthread_create");
  gdt_gs = get_gs();
  pthread_key_create(&entry_key, release_entry);
  move_tls_to_ldt();
}

struct thread_start {
  void* (*routine)(void*);
  void* argument;
};

static void* run_thread(void* start) {
  struct thread_start copy = *(struct thread_start*)start;
  free(start);
  move_tls_to_ldt();
  return copy.routine(copy.argument);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                   void* argument) {
  struct thread_start* start = malloc(sizeof *start);
  if (!start) return EAGAIN;
  start->routine = routine;
  start->argument = argument;
  pthread_mutex_lock(&lock);
  unsigned short own = get_gs();
  struct user_desc descriptor = tls_descriptor(gdt_gs >> 3, tls_block());
  real_syscall(SYS_set_thread_area, &descriptor);
  set_gs(gdt_gs);
  int result = real_pthread_create(thread, attributes, run_thread, start);
  set_gs(own);
  pthread_mutex_unlock(&lock);
  if (result != 0) free(start);
  return result;
}

// Wine reaches set_thread_area through syscall(); everything else passes.
long syscall(long number, ...) {
  if (number == SYS_set_thread_area) {
    errno = ENOSYS;
    return -1;
  }
  va_list list;
  va_start(list, number);
  long arguments[6];
  for (int i = 0; i < 6; ++i) arguments[i] = va_arg(list, long);
  va_end(list);
  return real_syscall(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4],
                      arguments[5]);
}
