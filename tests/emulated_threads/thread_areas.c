/* A 32-bit Linux program whose threads each load %gs again from its selector, by hand and on the way back from a
 * signal handler, and check that it still points at their own C library area (its first word is its own address,
 * the thread's pthread_t): the real kernel keeps that so, the CPU emulator keeps it only with the library of
 * scripts/emulated-threads.c preloaded. Also that the library turns away a new thread-area entry asked of syscall()
 * and passes every other call on. Built with the host's gcc -m32 against the 32-bit C library alone (no headers).
 * Exit 0 when everything held; else 1, with what did not. */
typedef unsigned long pthread_t;
typedef void (*Handler)(int);
extern int pthread_create(pthread_t *, const void *, void *(*)(void *), void *);
extern int pthread_join(pthread_t, void **);
extern pthread_t pthread_self(void);
extern int pthread_kill(pthread_t, int);
extern Handler signal(int, Handler);
extern int printf(const char *, ...);
extern long syscall(long, ...);
extern int getpid(void);
extern int *__errno_location(void);
extern int sched_yield(void);

enum { kSigUsr1 = 10, kSysGetpid = 20, kSysSetThreadArea = 243, kENOSYS = 38 };
enum { kTogether = 6, kRounds = 3000, kInTurn = 2500 };

/* %gs loaded again from its own selector, and the first word of what it then points at. */
static unsigned reloadedArea(void) {
  unsigned first;
  __asm__ volatile("mov %%gs, %%ax; mov %%ax, %%gs; mov %%gs:0, %0" : "=r"(first) : : "eax", "memory");
  return first;
}
static unsigned currentArea(void) {
  unsigned first;
  __asm__ volatile("mov %%gs:0, %0" : "=r"(first) : : "memory");
  return first;
}

static volatile int signalsTaken;
static void onSignal(int signal) { (void)signal; __atomic_fetch_add(&signalsTaken, 1, __ATOMIC_RELAXED); }

static pthread_t together[kTogether];
static volatile int allStarted;
static int wrongAfterReload[kTogether], wrongAfterSignal[kTogether];

/* Waits until every thread of the group has been made (each making wrote the thread-area entry again), then checks
 * its area after reloads and after signals handled while the others do the same. */
static void *checkTogether(void *indexValue) {
  int index = (int)(long)indexValue;
  while (!__atomic_load_n(&allStarted, __ATOMIC_ACQUIRE)) sched_yield();
  unsigned own = (unsigned)together[index];
  for (int round = 0; round < kRounds; round++) {
    if (reloadedArea() != own) wrongAfterReload[index]++;
    if (round % 50 == 0) {
      pthread_kill(pthread_self(), kSigUsr1);
      if (currentArea() != own) wrongAfterSignal[index]++;
    }
  }
  return 0;
}

static void *checkOnce(void *unused) {
  (void)unused;
  return (void *)(long)(reloadedArea() != (unsigned)pthread_self());
}

int main(void) {
  int failed = 0;
  signal(kSigUsr1, onSignal);
  unsigned mainArea = currentArea();

  /* Threads side by side: made one after another, then all checking at once. */
  for (int i = 0; i < kTogether; i++)
    if (pthread_create(&together[i], 0, checkTogether, (void *)(long)i) != 0) {
      printf("thread %d of the group could not be made\n", i);
      return 1;
    }
  __atomic_store_n(&allStarted, 1, __ATOMIC_RELEASE);
  int mainWrong = 0;
  for (int round = 0; round < kRounds; round++) mainWrong += reloadedArea() != mainArea;
  for (int i = 0; i < kTogether; i++) {
    pthread_join(together[i], 0);
    if (wrongAfterReload[i] || wrongAfterSignal[i]) {
      printf("thread %d of %d side by side saw another area: after %d of %d reloads, after %d of its signals\n", i,
             kTogether, wrongAfterReload[i], kRounds, wrongAfterSignal[i]);
      failed = 1;
    }
  }
  if (mainWrong) {
    printf("the main thread saw another area after %d of %d reloads\n", mainWrong, kRounds);
    failed = 1;
  }
  if (signalsTaken != kTogether * (kRounds / 50)) {
    printf("%d signals were handled, %d sent\n", signalsTaken, kTogether * (kRounds / 50));
    failed = 1;
  }

  /* Threads in turn, more than the library has entries: an ended thread's entry must come free again. */
  int wrongInTurn = 0, unmade = 0;
  for (int i = 0; i < kInTurn; i++) {
    pthread_t thread;
    void *wrong = 0;
    if (pthread_create(&thread, 0, checkOnce, 0) != 0) { unmade++; continue; }
    pthread_join(thread, &wrong);
    wrongInTurn += wrong != 0;
  }
  if (wrongInTurn || unmade) {
    printf("of %d threads made in turn, %d saw another area after a reload and %d could not be made\n", kInTurn,
           wrongInTurn, unmade);
    failed = 1;
  }

  /* A new thread-area entry asked of syscall() is turned away; other calls pass as they are. */
  struct { unsigned entry, base, limit, flags; } wanted = { (unsigned)-1, 0, 0xfff, 0x41 };
  *__errno_location() = 0;
  long rc = syscall(kSysSetThreadArea, &wanted);
  if (rc != -1 || *__errno_location() != kENOSYS) {
    printf("a new thread-area entry asked of syscall() gave %ld (error %d), not -1 with ENOSYS\n", rc,
           *__errno_location());
    failed = 1;
  }
  if (syscall(kSysGetpid) != getpid()) {
    printf("syscall(getpid) did not give the process's id\n");
    failed = 1;
  }
  if (!failed) printf("every thread kept its own area (%d side by side, %d in turn, the main thread)\n", kTogether,
                      kInTurn);
  return failed;
}

/* The program's entry, as the C library's start files would have it (they come with its development files). */
__asm__(".globl _start\n_start:\n"
        "  xor %ebp, %ebp\n  pop %esi\n  mov %esp, %ecx\n  and $-16, %esp\n"
        "  push %eax\n  push %esp\n  push %edx\n  push $0\n  push $0\n  push %ecx\n  push %esi\n  push $main\n"
        "  call __libc_start_main\n  hlt\n");
