/*
 * Tests the file and message routines against real files in a temporary folder and a headless
 * window host that records every message box and answers from a queued list. Each case builds its
 * own HeadlessBoxes, so recorded texts, calls and answers never carry over from one case to the
 * next. The last two tests run the routines while a progress window or a dialog is open. They
 * check that the boxes are owned by that window and carry its caption, and that an answered
 * question reaches the status line.
 */
#include "util/ui/file_messages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/headless/headless_display.h"
#include "platform/window/window_system.h"
#include "testing/headless_boxes.h"
#include "testing/temp_files.h"
#include "util/ui/dialog_shell.h"
#include "util/ui/status_window.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFileBytes;

using testing_support::HeadlessBoxes;

// A missing file, an empty file and a folder all give 0, so 0 alone cannot tell them apart. A file
// of 5 << 30 = 5368709120 bytes checks that the size is kept in 64 bits, where a 32-bit size would
// wrap to 1073741824.
TEST(FileSize, MissingEmptyAndLargeSparseFiles) {
  TempDir dir;
  EXPECT_EQ(qelfilesize(dir.file("missing").c_str()), 0u);
  WriteFileBytes(dir.file("empty"), {});
  EXPECT_EQ(qelfilesize(dir.file("empty").c_str()), 0u);
  WriteFileBytes(dir.file("five"), {1, 2, 3, 4, 5});
  EXPECT_EQ(qelfilesize(dir.file("five").c_str()), 5u);
  std::string big = dir.file("big");
  int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Extending the file with ftruncate writes no data, so the large size costs no writing.
  ASSERT_EQ(ftruncate(fd, off_t(5) << 30), 0);
  close(fd);
  EXPECT_EQ(qelfilesize(big.c_str()), uint64_t(5) << 30);
  EXPECT_EQ(qelfilesize(dir.path().c_str()), 0u);  // a folder is not a file
}

TEST(Overwrite, GoesOnForAbsentNamesAndAsksForEverythingThatExists) {
  TempDir dir;
  std::string file = dir.file("out.vrn");
  WriteFileBytes(file, {7});
  std::string dangling = dir.file("dangling.vrn");
  // A link to a name that does not exist: overwrite must count the link itself as existing, so
  // this case expects the question.
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
  struct Case {
    std::string name;
    uint8_t box;
    bool unreadable;
    std::vector<int> answers;
    uint8_t result;
    bool asked;
  } cases[] = {
      {dir.file("absent.vrn"), 0, false, {}, 1, false},
      {dir.file("absent.vrn"), 1, false, {}, 1, false},
      {dir.file("no/such/dir.vrn"), 0, false, {}, 1, false},
      {file, 0, false, {plat::kAnswerYes}, 1, true},
      {file, 0, false, {plat::kAnswerNo}, 0, true},
      {file, 1, false, {plat::kAnswerYes}, 1, true},
      {file, 1, false, {plat::kAnswerNo}, 0, true},
      // A file that cannot be opened for reading still exists.
      {file, 0, true, {plat::kAnswerNo}, 0, true},
      {dangling, 0, false, {plat::kAnswerNo}, 0, true},
      {dir.path(), 0, false, {plat::kAnswerNo}, 0, true},
  };
  // fail_open makes opens fail, so the unreadable case checks that existence is not judged by
  // opening the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " box " + std::to_string(c.box));
    HeadlessBoxes boxes;
    plat::file_faults().fail_open = c.unreadable;
    boxes.host.message_box_answers = c.answers;
    EXPECT_EQ(overwrite(c.name.c_str(), c.box), c.result);
    ASSERT_EQ(boxes.host.message_box_texts.size(), c.asked ? 1u : 0u);
    if (!c.asked) continue;
    EXPECT_EQ(boxes.host.message_box_texts[0], "File " + c.name + " exists, overwrite?");
    auto calls = boxes.host.CallsNamed("MessageBox");
    ASSERT_EQ(calls.size(), 1u);
    // Only the recorded call's second argument is checked, against the yes/no kind alone, for both
    // the status path (box 0) and the dialog shell path (box 1).
    EXPECT_EQ(calls[0].args[1], int64_t(plat::MessageBoxKind::yes_no));
  }
  // Asking never touches the file: after every answer it still holds its single byte.
  EXPECT_EQ(testing_support::ReadFileBytes(file), std::vector<uint8_t>{7});
}

TEST(CopyData, QueuesTheBytesForAnExistingWindowOnly) {
  HeadlessBoxes boxes;
  plat::WindowSpec spec;
  spec.client_width = 64;
  spec.client_height = 32;
  plat::WindowId owner = boxes.host.CreateWindow(spec);
  const char text[] = "report";
  // sizeof text is 7, the six letters plus the terminating null, and all seven bytes arrive in the
  // queued message.
  EXPECT_EQ(CopyData(owner, 0x55, 0x1234, sizeof text, text), 1);
  plat::Message m;
  ASSERT_TRUE(boxes.host.PeekMessage(&m, owner, true));
  EXPECT_EQ(m.id, plat::kMessageCopyData);
  EXPECT_EQ(m.wparam, 0x55u);
  EXPECT_EQ(m.data_tag, 0x1234u);
  EXPECT_EQ(std::string(m.data.begin(), m.data.end()), std::string(text, sizeof text));

  // A window id that was never created is refused with 0, and so is 0.
  EXPECT_EQ(CopyData(owner + 100, 0, 1, sizeof text, text), 0);
  EXPECT_EQ(CopyData(0, 0, 1, sizeof text, text), 0);
  // Zero bytes from a null pointer are still sent, as a message with an empty payload.
  EXPECT_EQ(CopyData(owner, 0, 9, 0, nullptr), 1);  // no bytes at all
  ASSERT_TRUE(boxes.host.PeekMessage(&m, 0, true));
  EXPECT_EQ(m.data_tag, 9u);
  EXPECT_TRUE(m.data.empty());
  // Nothing was queued for the refused sends.
  EXPECT_FALSE(boxes.host.PeekMessage(&m, 0, false));
}

TEST(CheckForDup, SameFileUnderAnyOfItsNamesIsRefusedWithTheMessage) {
  TempDir dir;
  std::string d = dir.path();
  WriteFileBytes(dir.file("in.vrn"), {1});
  ASSERT_EQ(symlink(dir.file("in.vrn").c_str(), dir.file("link.vrn").c_str()), 0);
  ASSERT_EQ(link(dir.file("in.vrn").c_str(), dir.file("hard.vrn").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Relative names in the cases resolve against the temporary folder, so the working directory is
  // changed here and restored at the end.
  ASSERT_EQ(chdir(d.c_str()), 0);
  // Besides equal names, the cases cover folding of ASCII letters only, relative against absolute
  // and dot-dot paths, symbolic and hard links, and names that do not exist yet. Names of 800 and
  // 4000 characters pass the 768-byte buffer and are refused as too long; a 764-character absolute
  // name is refused as well.
  struct Case {
    std::string input, output;
    uint8_t result;
    const char* message;
  } cases[] = {
      {d + "/in.vrn", d + "/out.vrn", 1, nullptr},
      {d + "/in.vrn", d + "/in.vrn", 0, kSameNameMessage},
      {d + "/in.vrn", d + "/IN.VRN", 0, kSameNameMessage},  // ASCII letters fold
      {"in.vrn", d + "/in.vrn", 0, kSameNameMessage},       // relative and absolute
      {d + "/sub/../in.vrn", "./in.vrn", 0, kSameNameMessage},
      {d + "/link.vrn", d + "/in.vrn", 0, kSameNameMessage},  // a symbolic link
      {d + "/hard.vrn", "in.vrn", 0, kSameNameMessage},       // a second hard link
      {"\xe9t\xe9.vrn", "\xc9T\xc9.vrn", 1, nullptr},         // bytes of 128 and up do not fold
      {"\xe9t\xe9.vrn", "\xe9T\xe9.VRN", 0, kSameNameMessage},
      {"sub/new.vrn", "new.vrn", 1, nullptr},  // neither exists yet
      {std::string(800, 'a'), "in.vrn", 0, kNameTooLongMessage},
      {"in.vrn", "/" + std::string(763, 'b'), 0, kNameTooLongMessage},
      {"in.vrn", std::string(4000, 'c'), 0, kNameTooLongMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 60) + " | " + c.output.substr(0, 60));
    HeadlessBoxes boxes;
    EXPECT_EQ(CheckForDup(c.input.c_str(), c.output.c_str()), c.result);
    ASSERT_EQ(boxes.host.message_box_texts.size(), c.message ? 1u : 0u);
    if (!c.message) continue;
    EXPECT_EQ(boxes.host.message_box_texts[0], c.message);
    auto calls = boxes.host.CallsNamed("MessageBox");
    ASSERT_EQ(calls.size(), 1u);
    // Refusals are plain OK boxes, unlike the yes/no question of overwrite.
    EXPECT_EQ(calls[0].args[1], int64_t(plat::MessageBoxKind::ok));
  }
  ASSERT_EQ(chdir(cwd), 0);
}

constexpr uint32_t kYesNo = uint32_t(plat::MessageBoxKind::yes_no);

TEST(FileMessages, AskAndTellThroughTheProgressWindow) {
  TempDir dir;
  std::string file = dir.file("out.vrn");
  WriteFileBytes(file, {7});
  HeadlessBoxes boxes;
  plat::WindowSystem& ws = plat::Windows();
  // Instance 1, no owner, and no waiting at close.
  StatusInit(1, 0, 1);
  // StatusOpen leaves the window hidden; StatusSet below shows it, and only from then on are boxes
  // owned by the window rather than by the owner.
  ASSERT_EQ(StatusOpen("Writing", "out.vrn", nullptr), 1u);
  StatusSet("frame 1");
  plat::WindowId window = StatusGetHWND();
  // The first box, the overwrite question, is answered No; the second, the refusal, is closed with
  // OK.
  boxes.host.message_box_answers = {plat::kAnswerNo, plat::kAnswerOk};
  EXPECT_EQ(overwrite(file.c_str(), 0), 0);
  EXPECT_EQ(CheckForDup(file.c_str(), file.c_str()), 0);
  // Both boxes went through the status window: the question through StatusAsk, and the refusal
  // through StatusMessage with the error flag, hence its error icon.
  ASSERT_EQ(ws.boxes.size(), 2u);
  std::string question = "File " + file + " exists, overwrite?";
  EXPECT_EQ(ws.boxes[0].text, question);
  EXPECT_EQ(ws.boxes[0].style, kYesNo | plat::kBoxIconQuestion | plat::kBoxDefaultButton2);
  EXPECT_EQ(ws.boxes[1].text, kSameNameMessage);
  EXPECT_EQ(ws.boxes[1].style, plat::kBoxIconError);
  for (const auto& box : ws.boxes) {
    EXPECT_EQ(box.owner, window);
    EXPECT_EQ(box.caption, "Writing");
  }
  // The question and its answer became the status line.
  bool seen = false;
  // StatusAsk stores the question with its answer as the status line, and the repaint draws it
  // through ExtTextOut.
  for (const auto& c : ws.CallsNamed("ExtTextOut")) seen |= c.text == question + " No.";
  EXPECT_TRUE(seen);
  StatusClose(0);
}

// The work routine of a dialog asks over the dialog, in the dialog's caption.
uint32_t AskOverTheDialog(void* name, uint32_t) { return overwrite(static_cast<const char*>(name), 1) ? 1 : 2; }

// With box 1, overwrite asks over the dialog the dialog shell has open, taking that dialog's
// window as owner and its caption, which here comes from template 9.
TEST(FileMessages, OverwriteWithTheBoxFlagAsksOverTheDialogShellsDialog) {
  TempDir dir;
  std::string file = dir.file("out.vrn");
  WriteFileBytes(file, {7});
  for (int answer : {plat::kAnswerYes, plat::kAnswerNo}) {
    HeadlessBoxes boxes;
    plat::WindowSystem& ws = plat::Windows();
    QELDialogControl cancel{"Button", "&Cancel", 2, 0, 10, 10, 80, 24};
    QELDialogSetTemplate(9, "Convert", 300, 100, &cancel, 1);
    boxes.host.message_box_answers = {answer};
    // QELDialogInit returns the work routine's result: 1 for Yes, 2 for No.
    EXPECT_EQ(QELDialogInit(9, 0, const_cast<char*>(file.c_str()), 1, 1, AskOverTheDialog, nullptr),
              answer == plat::kAnswerYes ? 1u : 2u);
    ASSERT_EQ(ws.boxes.size(), 1u);
    EXPECT_EQ(ws.boxes[0].text, "File " + file + " exists, overwrite?");
    EXPECT_EQ(ws.boxes[0].caption, "Convert");
    auto destroyed = ws.CallsNamed("DestroyWindow");  // the dialog, closing by itself
    ASSERT_EQ(destroyed.size(), 1u);
    // The box's owner is the dialog window itself.
    EXPECT_EQ(ws.boxes[0].owner, destroyed[0].window);
    EXPECT_EQ(ws.boxes[0].style, kYesNo | plat::kBoxIconQuestion | plat::kBoxDefaultButton2);
  }
}

}  // namespace
