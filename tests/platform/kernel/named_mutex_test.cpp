/*
 * Tests the named mutexes of the kernel layer: CreateMutexA tells by its last error whether a name
 * was already taken, a name stays taken while the handle or process that took it lives, and it
 * frees once that holder closes, exits or is killed. Across processes the tests sync through a
 * pipe or an exit status. Names map to regular files inside env.Dir()/run/vx410, a directory the
 * layer refuses to use if it is open to others or is a link. VX410GetNamedMutexHolder answers with
 * the holding process id, or 0.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "../common/private_env.h"
#include "platform/kernel.h"

namespace fs = std::filesystem;

namespace {

class NamedMutex : public testing::Test {
 protected:
  // gtest builds a new fixture, and with it a new PrivateEnv, for every test.
  PrivateEnv env;
};

TEST_F(NamedMutex, SecondHandleInTheProcessSeesAlreadyExists) {
  HANDLE first = CreateMutexA(nullptr, FALSE, "1VX410CAMERA");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  // A second create of the same name in the same process still returns a handle; only the last
  // error tells it apart from the first.
  HANDLE second = CreateMutexA(nullptr, FALSE, "1VX410CAMERA");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  HANDLE other = CreateMutexA(nullptr, FALSE, "2VX410CAMERA");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(other);
  CloseHandle(second);

  // Closing a handle that never held the name does not free it.
  HANDLE third = CreateMutexA(nullptr, FALSE, "1VX410CAMERA");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(third);

  // Only closing the handle that took the name frees it, so the next create reports ERROR_SUCCESS
  // again.
  CloseHandle(first);
  HANDLE again = CreateMutexA(nullptr, FALSE, "1VX410CAMERA");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
}

// A child process takes the name and reports through a pipe; the parent then
// checks what it sees while the child holds it, after the child is killed.
TEST_F(NamedMutex, HeldAcrossProcessesAndFreedWhenTheHolderIsKilled) {
  // The pipe makes the parent block until the child has created the mutex, so the parent's checks
  // never race the child's create.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE h = CreateMutexA(nullptr, FALSE, "3VX410CAMERA");
    // The child sends 'y' only if it got a handle and was the first to take the name; any other
    // outcome sends 'n'.
    char ok = h && GetLastError() == ERROR_SUCCESS ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();  // holds the name until killed
    _exit(0);
  }
  // With the parent's write end closed, read returns 0 instead of hanging if the child exits
  // without writing.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');

  HANDLE h = CreateMutexA(nullptr, FALSE, "3VX410CAMERA");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Waiting on a name another process holds times out...
  EXPECT_EQ(WaitForSingleObject(h, 100), WAIT_TIMEOUT);

  // The holder can be named: the child, not this process.
  EXPECT_EQ(VX410GetNamedMutexHolder("3VX410CAMERA"), static_cast<DWORD>(child));

  // SIGKILL gives the child no chance to close its handle, and waitpid waits until it has exited
  // before the holder is queried again.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(VX410GetNamedMutexHolder("3VX410CAMERA"), 0u);

  // ...and succeeds once the holder is gone: this handle now holds the name.
  EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
  // After the release h still holds the name, so the probe sees ERROR_ALREADY_EXISTS; only closing
  // h frees it, as the fresh create shows.
  EXPECT_TRUE(ReleaseMutex(h));
  HANDLE probe = CreateMutexA(nullptr, FALSE, "3VX410CAMERA");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(probe);
  CloseHandle(h);

  HANDLE fresh = CreateMutexA(nullptr, FALSE, "3VX410CAMERA");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(fresh);
}

TEST_F(NamedMutex, ChildSeesTheParentsLockAsInUse) {
  HANDLE mine = CreateMutexA(nullptr, FALSE, "4VX410CAMERA");
  ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A fork shares the parent's descriptors; close them as exec would.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    HANDLE h = CreateMutexA(nullptr, FALSE, "4VX410CAMERA");
    // The exit status carries the result: 0 only if the child got a handle and found the name
    // already taken by the parent.
    _exit(h && GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Checking WIFEXITED too means a crashed child also fails the test.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CloseHandle(mine);
}

TEST_F(NamedMutex, NamesCannotLeaveTheDirectoryAndStayDistinct) {
  // Names with separators, dot paths and an absolute form; all six must be accepted and each must
  // make its own file, so for example "a/b" and "a%2Fb" do not collapse into one.
  const char* names[] = {"../escape", "a/b", "a%2Fb", ".", "..", "/abs"};
  HANDLE handles[6];
  for (int i = 0; i < 6; ++i) {
    handles[i] = CreateMutexA(nullptr, FALSE, names[i]);
    ASSERT_NE(handles[i], nullptr) << names[i];
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << names[i];  // no two names map to one file
  }
  fs::path run = env.Dir() / "run";
  int inside = 0;
  // Every entry under run/vx410 must be a regular file, exactly one per name.
  for (auto& entry : fs::directory_iterator(run / "vx410")) {
    EXPECT_TRUE(entry.is_regular_file());
    ++inside;
  }
  EXPECT_EQ(inside, 6);
  // run itself holds nothing but vx410, and "../escape" did not reach the environment's top
  // directory either.
  for (auto& entry : fs::directory_iterator(run)) EXPECT_EQ(entry.path().filename(), "vx410");
  EXPECT_FALSE(fs::exists(env.Dir() / "escape"));
  for (HANDLE h : handles) CloseHandle(h);
}

TEST_F(NamedMutex, RefusesARuntimeDirectoryOpenToOthersOrALink) {
  fs::path dir = env.Dir() / "run" / "vx410";
  // A runtime directory writable by others (0777) makes the create fail with ERROR_ACCESS_DENIED.
  fs::create_directory(dir);
  chmod(dir.c_str(), 0777);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "5VX410CAMERA"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  fs::remove(dir);
  fs::create_directory(env.Dir() / "elsewhere");
  chmod((env.Dir() / "elsewhere").c_str(), 0700);
  // Next run/vx410 is a symlink to a private 0700 directory: the link itself is refused, and
  // nothing is written into its target.
  fs::create_directory_symlink(env.Dir() / "elsewhere", dir);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "5VX410CAMERA"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_empty(env.Dir() / "elsewhere"));

  // With the link removed, the create makes the directory itself, with mode 0700.
  fs::remove(dir);
  HANDLE h = CreateMutexA(nullptr, FALSE, "5VX410CAMERA");
  ASSERT_NE(h, nullptr);
  struct stat st{};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  CloseHandle(h);
}

TEST_F(NamedMutex, InitialOwnerOwnsItAndOthersWait) {
  HANDLE h = CreateMutexA(nullptr, TRUE, "6VX410CAMERA");
  ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
  DWORD seen = 0;
  // The wait runs on another thread, since ownership belongs to the creating thread; with h owned
  // here, that thread times out after 50 ms.
  std::thread([&] { seen = WaitForSingleObject(h, 50); }).join();
  EXPECT_EQ(seen, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(h));
  // Once released, another thread acquires it within its timeout and releases it before finishing.
  std::thread([&] {
    seen = WaitForSingleObject(h, 1000);
    ReleaseMutex(h);
  }).join();
  EXPECT_EQ(seen, WAIT_OBJECT_0);
  CloseHandle(h);
}

TEST_F(NamedMutex, HolderIsThisProcessWhileHeldAndNobodyOnceClosed) {
  // A name with no file yet answers 0 and leaves the last error at ERROR_SUCCESS.
  EXPECT_EQ(VX410GetNamedMutexHolder("5VX410CAMERA"), 0u);  // never created
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE h = CreateMutexA(nullptr, FALSE, "5VX410CAMERA");
  ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(VX410GetNamedMutexHolder("5VX410CAMERA"), static_cast<DWORD>(getpid()));
  // A different name is unaffected by holding this one.
  EXPECT_EQ(VX410GetNamedMutexHolder("6VX410CAMERA"), 0u);
  CloseHandle(h);
  EXPECT_EQ(VX410GetNamedMutexHolder("5VX410CAMERA"), 0u);  // the lock file stays, unheld
}

}  // namespace
