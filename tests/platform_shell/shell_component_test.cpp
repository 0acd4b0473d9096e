// The shell on a real display (a private Xvfb), in this process: a start-up whose setup
// fails leaves nothing of GTK behind that could still call into the shell it destroyed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/shell/gtk_shell.hpp"
#include "private_display.hpp"

namespace glimmerton {
namespace {

using testing::PrivateDisplay;

// Our toplevel windows that still exist, mapped or not.
int companion_windows() {
  int count = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* node = windows; node != nullptr; node = node->next)
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(node->data)), "Glimmerton") == 0) ++count;
  g_list_free(windows);
  return count;
}

TEST(Shell, AFailedSetupLeavesNoWindowBehind) {
  const PrivateDisplay display;
  ASSERT_EQ(display.error(), "");

  AppContext context;
  context.product_name = "Glimmerton";
  context.windows.push_back(WindowConfig{.label = "main", .title = "Glimmerton", .width = 420, .height = 680});
  bool setup_ran = false;
  auto shell = ShellBuilder()
                   .setup([&](Window&, const std::optional<std::filesystem::path>&) -> Result<void> {
                     setup_ran = true;
                     EXPECT_EQ(companion_windows(), 1);
                     return fail("could not restore the window position");
                   })
                   .build(context, ShellOptions{});
  ASSERT_TRUE(setup_ran);
  ASSERT_FALSE(shell);
  EXPECT_EQ(shell.error(), "setup failed: could not restore the window position");
  // The window went with the shell; what GTK still has queued runs without it.
  EXPECT_EQ(companion_windows(), 0);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace
}  // namespace glimmerton
