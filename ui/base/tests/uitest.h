// The fixtures of the user interface's foundation: the resources in a chosen language, the main
// frame as the program builds it, and the reference pictures of this folder.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "basekit/codepage.h"
#include "guitest.h"
#include "lib/gui/arrange/layouts.h"
#include "lib/gui/widgets/widgets.h"
#include "ui/base/resources.h"

namespace uitest {

// Loads the resources (the language table among them) for the language.
inline void useLanguage(const char* language) {
  ::setenv("TARVIK_LANGUAGE", language, 1);
  loadResources();
}

inline std::string golden(const std::string& name) {
  return std::string(TARVIK_SOURCE_DIR) + "/ui/base/tests/golden/" + name;
}

// A text of the project code page, written in UTF-8.
inline std::string cp(const char* utf8) {
  Ref<String> s = CodePage::fromUtf8(utf8, static_cast<u32>(std::strlen(utf8)));
  return std::string(s->chars(), s->length());
}
// A text as bytes, for comparisons.
inline std::string str(const Ref<String>& s) { return s ? std::string(s->chars(), s->length()) : "(null)"; }

// A folder of boot-image files of the test's own making in place of the build's, for its
// lifetime (the resources already loaded stay).
class EmbFolder {
 public:
  EmbFolder() {
    const char* old = std::getenv("TARVIK_EMB");
    old_ = old ? old : "";
    dir_ = std::string(Settings::rootFolder()->chars()) + "/emb-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    ::setenv("TARVIK_EMB", dir_.c_str(), 1);
  }
  ~EmbFolder() {
    ::setenv("TARVIK_EMB", old_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  EmbFolder(const EmbFolder&) = delete;
  EmbFolder& operator=(const EmbFolder&) = delete;
  void write(const char* name, const std::string& bytes) { std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes; }
  // A file of the build's folder.
  void copyFrom(const char* name) { std::filesystem::copy_file(old_ + "/" + name, dir_ + "/" + name); }

 private:
  std::string old_, dir_;
};

// The main frame of 640 x 480 with its content container, as the program's start-up builds it.
struct MainFrame {
  Ref<Frame> frame;
  Ref<Container> content;
};
inline MainFrame mainFrame() {
  MainFrame m;
  m.frame = Frame::create(S("Tarvik"), Frame::kDecorated);
  m.frame->setPosition(0, 0);
  m.frame->setSize(640, 480);
  m.frame->setIcon(resourceImage("tarvik.icon.16.aura.gif"));
  m.content = Container::create(1, 0x06274E);
  m.content->setLayout(VLayout::create());
  m.content->setInsets(10, 10, 10, 10);
  m.content->setAlign(Comp::kAlignLeft, Comp::kAlignTop);
  m.content->setGaps(10, 10);
  m.frame->add(m.content);
  return m;
}

}  // namespace uitest

// The window-system fixture with the resources loaded in English.
class UiTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    uitest::useLanguage("en");
  }
  void TearDown() override {
    GuiTest::TearDown();
    uitest::useLanguage("en");
  }
};
