#include <gtest/gtest.h>

#include "imgui.h"
#include "platform/sdl/SdlDialogs.h"

namespace orb {
namespace {

// The atlas holds the characters it was given, no more, and a text with new ones grows it at the
// next build. Needs no display: the atlas is built on the CPU.
TEST(DialogFontTest, TheAtlasHoldsTheCharactersGivenAndGrowsWithNewOnes) {
  ImGuiContext* context = ImGui::CreateContext();
  {
    DialogFont font;
    ASSERT_TRUE(font.NeedsBuild());
    font.Build();
    ImFont* face = ImGui::GetIO().Fonts->Fonts[0];
    if (face->FindGlyphNoFallback(0x30AD) == nullptr) {  // キ of the shell's own キャンセル
      ImGui::DestroyContext(context);
      GTEST_SKIP() << "no Japanese face is installed";
    }
    EXPECT_NE(face->FindGlyphNoFallback('A'), nullptr);
    // Not in any text given so far: not in the atlas.
    EXPECT_EQ(face->FindGlyphNoFallback(0x9AD8), nullptr);  // 高

    EXPECT_FALSE(font.AddText("OKキャンセル"));
    EXPECT_FALSE(font.NeedsBuild());
    EXPECT_TRUE(font.AddText("最高"));
    EXPECT_TRUE(font.NeedsBuild());
    EXPECT_FALSE(font.AddText("高"));
    font.Build();
    EXPECT_FALSE(font.NeedsBuild());
    face = ImGui::GetIO().Fonts->Fonts[0];
    EXPECT_NE(face->FindGlyphNoFallback(0x9AD8), nullptr);
    EXPECT_NE(face->FindGlyphNoFallback(0x6700), nullptr);  // 最
    EXPECT_NE(face->FindGlyphNoFallback(0x30AD), nullptr);

    // A dialog's Shift-JIS caption and text count too.
    DialogRequest request;
    request.captionSjis = std::string("\x8c\x78", 2);  // 警
    EXPECT_TRUE(font.AddRequest(request));
    EXPECT_FALSE(font.AddRequest(request));
  }
  ImGui::DestroyContext(context);
}

// Dialog 112's labels are there from the start; its values, which name the machine, come with its
// request.
TEST(DialogFontTest, SystemInformationReachesTheAtlas) {
  ImGuiContext* context = ImGui::CreateContext();
  {
    DialogFont font;
    font.Build();
    ImFont* face = ImGui::GetIO().Fonts->Fonts[0];
    if (face->FindGlyphNoFallback(0x30AD) == nullptr) {
      ImGui::DestroyContext(context);
      GTEST_SKIP() << "no Japanese face is installed";
    }
    for (ImWchar c : {0x5BB9 /* 容 */, 0x30DA /* ペ */, 0x547D /* 命 */, 0xFF1A /* ： */}) {
      EXPECT_NE(face->FindGlyphNoFallback(c), nullptr) << c;
    }
    DialogRequest request;
    request.kind = DialogKind::SystemInfo;
    request.systemInfo.valuesUtf8[1] = "Intel PentiumⅢ ？？MHz";
    EXPECT_TRUE(font.AddRequest(request));
    font.Build();
    face = ImGui::GetIO().Fonts->Fonts[0];
    EXPECT_NE(face->FindGlyphNoFallback(0x2162), nullptr);  // Ⅲ
    EXPECT_NE(face->FindGlyphNoFallback(0xFF1F), nullptr);  // ？
  }
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace orb
