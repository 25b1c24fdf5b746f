// The smallest program that shows why 32-bit Wine under qemu-i386 needs own_segments.so: a few threads that
// wait for one event. On Windows and under 32-bit Wine on an x86 kernel it prints "8 threads ended"; under
// qemu-i386 without the preload it hangs, dies with "wine client error" or qemu's "uncaught target signal
// 11", since the threads share the segment descriptors of their TEBs and TLS blocks.
#include <stdio.h>
#include <windows.h>

enum { kThreads = 8 };
static HANDLE go;

static DWORD WINAPI Wait(void* unused) {
  (void)unused;
  WaitForSingleObject(go, INFINITE);
  return 0;
}

int main(void) {
  HANDLE threads[kThreads];
  go = CreateEventW(NULL, TRUE, FALSE, NULL);
  for (int i = 0; i < kThreads; ++i) threads[i] = CreateThread(NULL, 0, Wait, NULL, 0, NULL);
  SetEvent(go);
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  printf("%d threads ended\n", kThreads);
  return 0;
}
