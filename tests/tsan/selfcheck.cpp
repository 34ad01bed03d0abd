// A race the suppressions must leave visible: a plain int written in a
// callback that gio runs on its own worker thread and polled on the main
// thread with nothing ordering the two. The detector has to report it; a
// suppression that matches any gio frame of a stack would hide it, and with it
// every race of ours that runs as a gio callback.

#include <gio/gio.h>

#include <cstdio>

namespace {

int g_written = 0;  // plain on purpose: the race

void Work(GTask* task, gpointer, gpointer, GCancellable*) {
  g_written = 1;
  g_task_return_boolean(task, TRUE);
}

void Done(GObject*, GAsyncResult*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GTask* task = g_task_new(nullptr, nullptr, Done, loop);
  g_task_run_in_thread(task, Work);
  g_object_unref(task);
  // The racy read: polled while the worker may be writing (about 5 s at most).
  int seen = 0;
  for (int i = 0; i < 5000 && seen == 0; ++i) {
    seen = g_written;
    if (seen == 0) g_usleep(1000);
  }
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  std::printf("worker wrote %d\n", seen);
  return 0;
}
