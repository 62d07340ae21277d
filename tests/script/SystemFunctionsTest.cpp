#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>

#include "SystemCallFixture.h"
#include "bindings/EngineFunctions.h"
#include "bindings/RunContext.h"
#include "bindings/SaveFunctions.h"
#include "bindings/SystemFunctions.h"
#include "bindings/WindowFunctions.h"
#include "bindings/PendingFunctions.h"
#include "script/SavedGames.h"
#include "bindings/ScriptFunctions.h"
#include "script/SystemFunctionList.h"

namespace orb {
namespace {

using test::Fn;

using test::SystemCallTest;

// The system function table by index, written out from the published table rather than taken
// from the list the engine is built from, so a slip in either shows here.
constexpr const char* kExpectedNames[] = {
    "CallModule",                     // 0
    "JumpModule",                     // 1
    "ExitScript",                     // 2
    "SetWindowOption",                // 3
    "SetSystemOption",                // 4
    "GetSystemOption",                // 5
    "GetSystemState",                 // 6
    "SetScreenMode",                  // 7
    "SetScreenDepth",                 // 8
    "SetFrameInterval",               // 9
    "SetFrameRate",                   // 10
    "GetFrameRate",                   // 11
    "CloseMainWindow",                // 12
    "ResetVariables",                 // 13
    "ClearVariables",                 // 14
    "StoreSnapshot",                  // 15
    "RestoreSnapshot",                // 16
    "StoreSnapshotVariable",          // 17
    "SaveGame",                       // 18
    "ReadSaveHeader",                 // 19
    "LoadGame",                       // 20
    "SetSystemFileName",              // 21
    "SaveSystemData",                 // 22
    "LoadSystemData",                 // 23
    "Reserved24",                     // 24
    "OpenVolumeDialog",               // 25
    "TakeScreenModeChanged",          // 26
    "TakeSettingsChanged",            // 27
    "TakeFontChanged",                // 28
    "StringCopy",                     // 29
    "StringMid",                      // 30
    "StringCopyUntil",                // 31
    "StringAppend",                   // 32
    "StringLength",                   // 33
    "StringCompare",                  // 34
    "StringCompareN",                 // 35
    "StringFormat",                   // 36
    "StringToInt",                    // 37
    "StringUpper",                    // 38
    "StringLower",                    // 39
    "InputText",                      // 40
    "SetupInputText",                 // 41
    "AllocMemory",                    // 42
    "AllocMemoryZero",                // 43
    "FreeMemory",                     // 44
    "MemFill32",                      // 45
    "MemFill8",                       // 46
    "MemCopy",                        // 47
    "Sin",                            // 48
    "Cos",                            // 49
    "PolarToXY",                      // 50
    "SetBaseFolder",                  // 51
    "GetBaseFolder",                  // 52
    "SetAltFolder",                   // 53
    "GetAltFolder",                   // 54
    "Reserved55",                     // 55
    "CreatePreloadSlots",             // 56
    "PreloadFile",                    // 57
    "Reserved58",                     // 58
    "PreloadOption1",                 // 59
    "PreloadOption2",                 // 60
    "FreePreload",                    // 61
    "PreloadInBackground",            // 62
    "WaitPreload",                    // 63
    "GetPreloadData",                 // 64
    "GetPreloadSize",                 // 65
    "AcceptDroppedFiles",             // 66
    "GetDroppedFileName",             // 67
    "GetFileDate",                    // 68
    "FileExists",                     // 69
    "CreateImageSlots",               // 70
    "CreateImage32",                  // 71
    "CreateImage8",                   // 72
    "LoadImage32",                    // 73
    "LoadImage8",                     // 74
    "LoadImage32FromMemory",          // 75
    "LoadImage8FromMemory",           // 76
    "DrawTextToImage",                // 77
    "DuplicateImage",                 // 78
    "FreeImage",                      // 79
    "IsImageLoaded",                  // 80
    "ConvertImage",                   // 81
    "SaveImage",                      // 82
    "DrawImageFile",                  // 83
    "DrawImageFileFromMemory",        // 84
    "FillImage",                      // 85
    "FillImageRect",                  // 86
    "SetColorKeyFromPixel",           // 87
    "SetColorKey",                    // 88
    "ClearColorKey",                  // 89
    "FillImageKeepAlpha",             // 90
    "SetImageAlpha",                  // 91
    "SetPixel",                       // 92
    "GetPixel",                       // 93
    "FindPaletteIndex",               // 94
    "CopyPalette",                    // 95
    "SetPaletteEntry",                // 96
    "FillPalette",                    // 97
    "DrawImage",                      // 98
    "DrawImageStretch",               // 99
    "DrawImageMirror",                // 100
    "DrawImageMirrorStretch",         // 101
    "DrawImageAlpha",                 // 102
    "DrawImageAlphaStretch",          // 103
    "DrawImageAlphaMirror",           // 104
    "DrawImageAlphaMirrorStretch",    // 105
    "DrawAlphaChannel",               // 106
    "DrawAlphaChannelStretch",        // 107
    "DrawAlphaChannelMirror",         // 108
    "DrawAlphaChannelMirrorStretch",  // 109
    "DrawImageColorOnly",             // 110
    "DrawImageColorOnlyStretch",      // 111
    "GetImageWidth",                  // 112
    "GetImageHeight",                 // 113
    "GetImageDirtyRect",              // 114
    "ScreenEffect1",                  // 115
    "ScreenEffect1Rect",              // 116
    "ScreenEffect2",                  // 117
    "ScreenEffect2Rect",              // 118
    "SetBrightness",                  // 119
    "BlendToColor",                   // 120
    "AddColor",                       // 121
    "SubtractColor",                  // 122
    "BlendColorMasked",               // 123
    "DrawImageTranslucent",           // 124
    "DrawImageTranslucentStretch",    // 125
    "DrawImageWeighted",              // 126
    "DrawImageWeightedStretch",       // 127
    "DrawImageBlend",                 // 128
    "DrawImageBlendStretch",          // 129
    "DrawImageAddLevel",              // 130
    "DrawImageSubtractLevel",         // 131
    "DrawImageAlphaLevel",            // 132
    "DrawImageAlphaLevelStretch",     // 133
    "DrawImageRule",                  // 134
    "DrawImageRuleAlpha",             // 135
    "DrawImageBlur",                  // 136
    "DrawImageBlurAlpha",             // 137
    "DrawImageZoom",                  // 138
    "DrawImageToQuad",                // 139
    "DrawImageFromQuad",              // 140
    "DrawImageRotate",                // 141
    "GreyscaleImage",                 // 142
    "ColorBalanceImage",              // 143
    "NegativeImage",                  // 144
    "SmoothImage",                    // 145
    "MosaicImage",                    // 146
    "SetAlphaLevel",                  // 147
    "SetAlphaContrast",               // 148
    "Transition",                     // 149
    "ScreenEffect3",                  // 150
    "CreateSprites",                  // 151
    "SetSpriteSource",                // 152
    "FreeSprite",                     // 153
    "CopySprite",                     // 154
    "GetSpriteState",                 // 155
    "SetSpriteDraw",                  // 156
    "SetSpriteVisible",               // 157
    "SetSpritePosition",              // 158
    "SetSpriteSize",                  // 159
    "MoveSprite",                     // 160
    "TouchSprite",                    // 161
    "HitTestSprite",                  // 162
    "HitTestSpriteRect",              // 163
    "SpritesOverlap",                 // 164
    "GetSpriteRect",                  // 165
    "DrawSprite",                     // 166
    "ListSprite",                     // 167
    "UnlistSprite",                   // 168
    "UnlistPriority",                 // 169
    "ClearSpriteList",                // 170
    "SetBackground",                  // 171
    "SetBackgroundAndDraw",           // 172
    "GetBackground",                  // 173
    "RedrawScene",                    // 174
    "UpdateScene",                    // 175
    "UpdateSceneTo",                  // 176
    "CreateAnimationArea",            // 177
    "DeleteAnimationArea",            // 178
    "LoadAnimation",                  // 179
    "StartAnimation",                 // 180
    "PauseAnimation",                 // 181
    "ResumeAnimation",                // 182
    "HaltAnimation",                  // 183
    "SetAnimationVisible",            // 184
    "IsAnimationWaiting",             // 185
    "ContinueAnimation",              // 186
    "IsAnimationLooping",             // 187
    "EndAnimationLoop",               // 188
    "SetAnimationRandomRange",        // 189
    "TriggerAnimationTrack1",         // 190
    "TriggerAnimationTrack2",         // 191
    "SetAnimationTrackSound1",        // 192
    "SetAnimationTrackSound2",        // 193
    "GetAnimationViewState",          // 194
    "DrawAnimationFrame",             // 195
    "CreateTimers",                   // 196
    "ResetTimer",                     // 197
    "GetTimer",                       // 198
    "PauseTimer",                     // 199
    "ResumeTimer",                    // 200
    "PauseAllTimers",                 // 201
    "ResumeAllTimers",                // 202
    "IsKeyPressed",                   // 203
    "IsDecidePressed",                // 204
    "IsCancelPressed",                // 205
    "IsMenuPressed",                  // 206
    "IsUpPressed",                    // 207
    "IsDownPressed",                  // 208
    "IsLeftPressed",                  // 209
    "IsRightPressed",                 // 210
    "IsShiftPressed",                 // 211
    "IsCtrlPressed",                  // 212
    "IsSpacePressed",                 // 213
    "IsZPressed",                     // 214
    "IsXPressed",                     // 215
    "IsKeyDown",                      // 216
    "IsDecideDown",                   // 217
    "IsCancelDown",                   // 218
    "IsMenuDown",                     // 219
    "IsUpDown",                       // 220
    "IsDownDown",                     // 221
    "IsLeftDown",                     // 222
    "IsRightDown",                    // 223
    "IsShiftDown",                    // 224
    "IsCtrlDown",                     // 225
    "IsSpaceDown",                    // 226
    "IsZDown",                        // 227
    "IsXDown",                        // 228
    "GetScrollLock",                  // 229
    "IsPageUpPressed",                // 230
    "IsPageDownPressed",              // 231
    "SetMouseCursor",                 // 232
    "ShowMouseCursor",                // 233
    "GetMousePos",                    // 234
    "SetMousePos",                    // 235
    "IsLeftButtonPressed",            // 236
    "IsRightButtonPressed",           // 237
    "IsMiddleButtonPressed",          // 238
    "IsLeftButtonDown",               // 239
    "IsRightButtonDown",              // 240
    "IsMiddleButtonDown",             // 241
    "IsWheelUp",                      // 242
    "IsWheelDown",                    // 243
    "GetJoyButtonCount",              // 244
    "IsJoyButtonPressed",             // 245
    "IsJoyButtonDown",                // 246
    "InitSound",                      // 247
    "CreateChannels",                 // 248
    "LoadChannel",                    // 249
    "CopyChannel",                    // 250
    "LoadMusic",                      // 251
    "LoadMusicWithLoop",              // 252
    "FreeChannel",                    // 253
    "PlayChannel",                    // 254
    "PlayChannelLoop",                // 255
    "PauseChannel",                   // 256
    "ResumeChannel",                  // 257
    "StopChannel",                    // 258
    "FadeChannelIn",                  // 259
    "FadeChannelOut",                 // 260
    "PauseAllChannels",               // 261
    "ResumeAllChannels",              // 262
    "StopAllChannels",                // 263
    "GetChannelLength",               // 264
    "GetChannelPosition",             // 265
    "GetChannelPlayStatus",           // 266
    "SetChannelVolume",               // 267
    "SetChannelPan",                  // 268
    "SetChannelFrequency",            // 269
    "AdjustChannel",                  // 270
    "GetChannelSettings",             // 271
    "InitCdAudio",                    // 272
    "PlayCdTrack",                    // 273
    "PlayCdTrackLoop",                // 274
    "PauseCd",                        // 275
    "ResumeCd",                       // 276
    "StopCd",                         // 277
    "PlayCdFrom",                     // 278
    "ResumeCdWithFade",               // 279
    "FadeOutCd",                      // 280
    "GetCdPosition",                  // 281
    "ToggleCdDoor",                   // 282
    "IsCdReady",                      // 283
    "GetCdState",                     // 284
    "GetCdTrackCount",                // 285
    "GetCdTrackLength",               // 286
    "ReadCdToc",                      // 287
    "Reserved288",                    // 288
    "Reserved289",                    // 289
    "PlayMovie",                      // 290
    "NotifyScriptEnd",                // 291
    "Reserved292",                    // 292
    "MainCommand32725",               // 293
    "MainCommand32724",               // 294
    "MainCommand32723",               // 295
    "MainCommand32722",               // 296
    "MainCommand32721",               // 297
    "MainCommand32720",               // 298
    "SetFont",                        // 299
    "SetFontName",                    // 300
    "SetFontSize",                    // 301
    "SetFontStyle",                   // 302
    "SetTextColors",                  // 303
    "SetTextBackground",              // 304
    "SetTextSpacing",                 // 305
    "UseUserFont",                    // 306
    "GetUserFontName",                // 307
    "MeasureText",                    // 308
    "CountFonts",                     // 309
    "FindFont",                       // 310
    "GetFontName",                    // 311
    "SetUserFontName",                // 312
    "DrawStringFormat",               // 313
    "DrawString",                     // 314
    "DrawStringMasked",               // 315
    "DrawGlyphString",                // 316
    "BeginMessage",                   // 317
    "SetMessageWindow",               // 318
    "GetNameLine",                    // 319
    "DrawNameLine",                   // 320
    "StepMessage",                    // 321
    "ShowMessageAll",                 // 322
    "ShowMessageToTag",               // 323
    "RedrawMessage",                  // 324
    "GetMessageCursor",               // 325
    "GetTagText",                     // 326
    "GetTagValue",                    // 327
    "HasBacklogPrev",                 // 328
    "HasBacklogNext",                 // 329
    "GetBacklogCount",                // 330
    "GetBacklogIndex",                // 331
    "BacklogPrev",                    // 332
    "BacklogNext",                    // 333
    "BacklogFirst",                   // 334
    "BacklogLast",                    // 335
    "BacklogGoTo",                    // 336
    "BacklogMove",                    // 337
    "SaveMessagePosition",            // 338
    "RestoreMessagePosition",         // 339
    "ResetMessages",                  // 340
    "WasMessageRead",                 // 341
    "SetReadLogFileName",             // 342
    "LoadReadLog",                    // 343
    "SetChoices",                     // 344
    "AddChoice",                      // 345
    "ClearChoices",                   // 346
    "GetChoiceCount",                 // 347
    "DrawChoice",                     // 348
    "GetChoiceText",                  // 349
    "GetMilliseconds",                // 350
    "GetLocalDateTime",               // 351
    "Random",                         // 352
    "SeedRandom",                     // 353
    "GetLastDrawnRect",               // 354
    "ShowMessage",                    // 355
    "AskYesNo",                       // 356
    "AskOkCancel",                    // 357
    "Reserved358",                    // 358
    "Reserved359",                    // 359
    "OpenDocument",                   // 360
    "RunProgram",                     // 361
    "GetProgramArguments",            // 362
};
// The array takes its size from its entries, so a dropped or doubled line would shift the names
// after it. The count is fixed here at compile time: indexes 0 to 362 make 363 entries. Swapped
// names keep the count and are left to the table test.
static_assert(sizeof(kExpectedNames) / sizeof(kExpectedNames[0]) == 363);

// Kept in step by hand with the Reserved names above and with the total of 8 in the placeholder
// test. Giving one of these indexes a real function means changing all three.
constexpr u32 kReservedIndexes[] = {24, 55, 58, 288, 289, 292, 358, 359};

TEST_F(SystemCallTest, TableHasEveryFunctionAtItsIndex) {
  // This has to be an ASSERT: the loop indexes kExpectedNames up to kSystemFunctionCount, so a
  // larger count would read past the end of the array.
  ASSERT_EQ(kSystemFunctionCount, 363u);
  for (u32 i = 0; i < kSystemFunctionCount; ++i) {
    SCOPED_TRACE(kExpectedNames[i]);
    EXPECT_EQ(kSystemFunctionInfo[i].index, i);
    EXPECT_STREQ(kSystemFunctionInfo[i].name, kExpectedNames[i]);
    // The lookup must lead back from the name to the same index. It returns an int, hence the
    // cast.
    EXPECT_EQ(FindSystemFunction(kExpectedNames[i]), static_cast<int>(i));
    // Reserved and pending indexes count too: they have a callable entry rather than a null
    // pointer.
    EXPECT_NE(engine.GetSystemFunction(i), nullptr);
  }
}

// Compares function pointers, so a function registered one index off fails here even when the name
// table is right. The indexes are plain numbers rather than enum values, which keeps a slip in the
// enum from cancelling out a slip in the table.
TEST_F(SystemCallTest, ImplementedFunctionsAreRegisteredUnderTheirNames) {
  struct Entry {
    u32 index;
    SystemFunction function;
  };
  const Entry entries[] = {
      {0, SysCallModule},
      {1, SysJumpModule},
      {2, SysExitScript},
      {291, SysNotifyScriptEnd},
      {13, SysResetVariables},
      {14, SysClearVariables},
      {15, SysStoreSnapshot},
      {16, SysRestoreSnapshot},
      {17, SysStoreSnapshotVariable},
      {18, SysSaveGame},
      {19, SysReadSaveHeader},
      {20, SysLoadGame},
      {21, SysSetSystemFileName},
      {22, SysSaveSystemData},
      {23, SysLoadSystemData},
      {342, SysSetReadLogFileName},
      {343, SysLoadReadLog},
      {29, SysStringCopy},
      {30, SysStringMid},
      {31, SysStringCopyUntil},
      {32, SysStringAppend},
      {33, SysStringLength},
      {34, SysStringCompare},
      {35, SysStringCompareN},
      {36, SysStringFormat},
      {37, SysStringToInt},
      {38, SysStringUpper},
      {39, SysStringLower},
      {42, SysAllocMemory},
      {43, SysAllocMemoryZero},
      {44, SysFreeMemory},
      {45, SysMemFill32},
      {46, SysMemFill8},
      {47, SysMemCopy},
      {48, SysSin},
      {49, SysCos},
      {50, SysPolarToXY},
      {196, SysCreateTimers},
      {197, SysResetTimer},
      {198, SysGetTimer},
      {199, SysPauseTimer},
      {200, SysResumeTimer},
      {201, SysPauseAllTimers},
      {202, SysResumeAllTimers},
      {350, SysGetMilliseconds},
      {351, SysGetLocalDateTime},
      {352, SysRandom},
      {353, SysSeedRandom},
      {362, SysGetProgramArguments},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(kExpectedNames[e.index]);
    EXPECT_EQ(engine.GetSystemFunction(e.index), e.function);
    // Being registered is not enough: an index with a real function must also have left the
    // pending set. A newly written function therefore belongs in the entries above and no longer
    // among the pending ones.
    EXPECT_FALSE(IsPendingSystemFunction(e.index));
  }
}

TEST_F(SystemCallTest, ReservedIndexesShareOnePlaceholderThatReadsNothing) {
  // Index 24 supplies the reference pointer. The other reserved indexes must hold this very
  // function, not merely one that behaves alike.
  const SystemFunction placeholder = engine.GetSystemFunction(Fn::Reserved24);
  for (u32 index : kReservedIndexes) {
    SCOPED_TRACE(index);
    EXPECT_EQ(engine.GetSystemFunction(index), placeholder);
    EXPECT_FALSE(IsPendingSystemFunction(index));
    // An argument block address outside script memory would fault if anything were read.
    EXPECT_EQ(placeholder(run, engine, 0xFFFFFFF0u), 0u);
    EXPECT_EQ(TakeFault(), FaultKind::None);
  }
  // Nothing else is the placeholder.
  u32 shared = 0;
  // The comparison adds 1 for a match and 0 otherwise. The eight reserved indexes have already
  // matched above, so a total of 8 leaves no room for a ninth index that shares the placeholder.
  for (u32 i = 0; i < kSystemFunctionCount; ++i)
    shared += engine.GetSystemFunction(i) == placeholder;
  EXPECT_EQ(shared, 8u);
}

TEST_F(SystemCallTest, PendingStubsReadNothingAndReturnZero) {
  u32 pending = 0;
  for (u32 i = 0; i < kSystemFunctionCount; ++i) {
    if (!IsPendingSystemFunction(i)) continue;
    ++pending;
    SCOPED_TRACE(kExpectedNames[i]);
    EXPECT_EQ(engine.CallSystemFunction(i, 0xFFFFFFF0u), 0u);
    EXPECT_EQ(TakeFault(), FaultKind::None);
  }
  EXPECT_GT(pending, 0u);
  EXPECT_TRUE(IsPendingSystemFunction(IndexOf(SystemFunctionId::MainCommand32720)));
  EXPECT_FALSE(IsPendingSystemFunction(IndexOf(SystemFunctionId::ShowMessage)));
  EXPECT_FALSE(IsPendingSystemFunction(kSystemFunctionCount));
}

// Memory blocks
// --------------------------------------------------------------------------------------

constexpr u32 kAllocMemory = IndexOf(SystemFunctionId::AllocMemory);
constexpr u32 kAllocMemoryZero = IndexOf(SystemFunctionId::AllocMemoryZero);
constexpr u32 kFreeMemory = IndexOf(SystemFunctionId::FreeMemory);
constexpr u32 kMemFill32 = IndexOf(SystemFunctionId::MemFill32);
constexpr u32 kMemFill8 = IndexOf(SystemFunctionId::MemFill8);
constexpr u32 kMemCopy = IndexOf(SystemFunctionId::MemCopy);

// FreeMemory gives 0 when it freed the block and 1 when it did not, the reverse of the fills and
// copies, which give 1 for success. The second free of the same address gives 1 because the first
// one took the block off the engine's tracked list.
TEST_F(SystemCallTest, MemoryBlocksAreTrackedAndFreedOnce) {
  u32 block = Call(kAllocMemory, {100});
  ASSERT_NE(block, 0u);
  EXPECT_TRUE(memory.Contains(block, 100));
  EXPECT_EQ(engine.TrackedBlocks().count(block), 1u);
  EXPECT_EQ(Call(kFreeMemory, {block}), 0u);
  EXPECT_EQ(Call(kFreeMemory, {block}), 1u);
  EXPECT_TRUE(engine.TrackedBlocks().empty());

  // A block the engine did not hand out to the script is not freed.
  u32 other = memory.Allocate(16);
  // This block came straight from the memory object, so it is not on the engine's list. The call
  // must refuse it with 1 and leave it allocated, which the BlockSize check confirms.
  EXPECT_EQ(Call(kFreeMemory, {other}), 1u);
  EXPECT_TRUE(memory.BlockSize(other).has_value());
  EXPECT_EQ(Call(kFreeMemory, {0}), 1u);
}

TEST_F(SystemCallTest, AllocMemoryZeroClearsReusedMemory) {
  // The first block is filled with 0xAB and given back so that, if the allocator hands the same
  // range out again, the zeros read below can only come from AllocMemoryZero itself.
  u32 dirty = Call(kAllocMemory, {64});
  std::memset(memory.Host(dirty), 0xAB, 64);
  // A refused free would keep the dirty range occupied and the next allocation could not reuse it,
  // so the test stops here on failure.
  ASSERT_EQ(Call(kFreeMemory, {dirty}), 0u);
  u32 block = Call(kAllocMemoryZero, {64});
  ASSERT_NE(block, 0u);
  EXPECT_EQ(Bytes(block, 64), std::string(64, '\0'));
  EXPECT_EQ(engine.TrackedBlocks().count(block), 1u);
}

// The fixture's engine lives until the test is over, too late to look at the memory afterwards.
// Here the memory is declared outside the inner scope and the engine inside it, so the block can
// be queried once the engine has been destroyed.
TEST(SystemFunctionsEngineLife, BlocksLeftTrackedAreFreedWithTheEngine) {
  test::TempGame game;
  ScriptMemory memory;
  FileAccess files(game.Root());
  RunContext run;
  u32 block = 0;
  {
    ScriptEngine engine(memory, files, run, SystemFunctionTable());
    u32 args = memory.Allocate(4);
    // The one argument word is the size asked for, 32 bytes.
    memory.Write32(args, 32);
    block = engine.CallSystemFunction(kAllocMemory, args);
    ASSERT_NE(block, 0u);
  }
  // An address without a block size is no longer allocated, so the engine's destruction gave back
  // what the script had left behind.
  EXPECT_FALSE(memory.BlockSize(block).has_value());
}

TEST_F(SystemCallTest, FillsAndCopies) {
  u32 buffer = Buffer(16, 0);
  // The count is in words, not bytes, and the address need not be aligned: two words from buffer +
  // 1 cover bytes 1 to 8, each stored low byte first as 44 33 22 11. Bytes 0 and 9 stay zero and
  // show that neither end was overrun.
  EXPECT_EQ(Call(kMemFill32, {buffer + 1, 0x11223344, 2}), 1u);
  EXPECT_EQ(Bytes(buffer, 10), std::string("\0\x44\x33\x22\x11\x44\x33\x22\x11\0", 10));
  EXPECT_EQ(Call(kMemFill8, {buffer, 0x1FF, 3}), 1u);  // only the low byte counts
  // Three bytes of 0xFF replace 00 44 33. The fourth, 0x22, is left from the word fill and shows
  // that the count was kept.
  EXPECT_EQ(Bytes(buffer, 4), "\xFF\xFF\xFF\x22");

  u32 source = Put("abcdefgh");
  EXPECT_EQ(Call(kMemCopy, {buffer, source, 8}), 1u);
  EXPECT_EQ(Bytes(buffer, 8), "abcdefgh");
  // Ascending order: a destination one byte above its source repeats the first byte.
  EXPECT_EQ(Call(kMemCopy, {source + 1, source, 5}), 1u);
  // Byte 0 is copied to byte 1, which is then the source for byte 2, and so on, so five steps
  // spread 'a' over bytes 1 to 5 while "gh" stays. A copy that allowed for the overlap would give
  // "aabcdegh" instead.
  EXPECT_EQ(Text(source), "aaaaaagh");

  // Null addresses do nothing and give 0; a count of 0 is still a success.
  EXPECT_EQ(Call(kMemFill32, {0, 1, 4}), 0u);
  EXPECT_EQ(Call(kMemFill8, {0, 1, 4}), 0u);
  EXPECT_EQ(Call(kMemCopy, {0, source, 4}), 0u);
  EXPECT_EQ(Call(kMemCopy, {buffer, 0, 4}), 0u);
  EXPECT_EQ(Call(kMemCopy, {buffer, source, 0}), 1u);
  // A null address is an ordinary refusal here, reported only by the result 0. A non-null address
  // outside memory does raise a fault, as the bad argument test shows.
  EXPECT_EQ(TakeFault(), FaultKind::None);
}

// Trigonometry
// ---------------------------------------------------------------------------------------

constexpr u32 kSin = IndexOf(SystemFunctionId::Sin);
constexpr u32 kCos = IndexOf(SystemFunctionId::Cos);
constexpr u32 kPolarToXY = IndexOf(SystemFunctionId::PolarToXY);

// A full turn is 512 steps and 65536 stands for 1.0, so 128 is a quarter turn and 64 an eighth.
// Only the angle modulo 512 matters: 640 acts as 128, and 0xFFFFFFC0, which is -64, acts as 448.
TEST_F(SystemCallTest, SineAndCosineUseTheLowNineBits) {
  struct Case {
    u32 function;
    u32 angle;
    s32 expected;
  };
  const Case cases[] = {
      {kSin, 128, 65536},
      {kCos, 128, 0},
      {kCos, 256, -65536},
      {kSin, 640, 65536},
      {kCos, 0, 65536},
      {kSin, 0, 0},
      {kCos, 384, 0},
      {kSin, 384, -65536},
      {kCos, 64, 46340},
      {kCos, 192, -46340},
      {kCos, 512, 65536},
      {kCos, 0xFFFFFF80u, 0},
      {kSin, 0xFFFFFFC0u, -46340},  // -64: an eighth of a turn clockwise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.function == kSin ? "Sin " : "Cos ") << c.angle);
    // Call returns an unsigned word, so the cast is needed to compare negative results such as
    // -65536.
    EXPECT_EQ(static_cast<s32>(Call(c.function, {c.angle})), c.expected);
  }
  // Every entry is the truncated product, whichever way the angle wraps.
  for (u32 i = 0; i < 512; ++i) {
    // Truncation goes toward zero on both sides: 0.70710678 * 65536 is about 46340.95 and gives
    // 46340, and its negative gives -46340. Rounding down would give -46341 there. It also turns
    // the tiny non-zero cosine computed for a quarter turn into an exact 0.
    s32 expected = static_cast<s32>(std::trunc(std::cos(i * 3.14159265358979323846 / 256) * 65536));
    // An ASSERT, so that a wrong formula stops at the first bad angle, printed as i, instead of
    // reporting up to 1024 failures.
    ASSERT_EQ(CosineOf(i), expected) << i;
    ASSERT_EQ(CosineOf(i + 512), expected) << i;
  }
}

// The arguments are angle, radius, centre x, centre y and the addresses of two result cells. The
// cases fix x as the centre plus cosine * radius >> 16 and y as the centre minus sine * radius >>
// 16, so y grows downward: a quarter turn with radius 100 moves 240 to 140.
TEST_F(SystemCallTest, PolarToXYShiftsThe32BitProductsArithmetically) {
  struct Case {
    u32 angle;
    u32 radius;
    s32 x;
    s32 y;
  };
  // At angle 192 with radius 3 the two axes round differently: the cosine product -139020 shifts
  // to -3 and gives x = 317, while the sine product 139020 shifts to 2 and gives y = 238. Dividing
  // by 65536 instead of shifting would give -2 and x = 318. For radius -1 the product is -65536,
  // which shifts to -1 and gives x = 319.
  const Case cases[] = {
      {0, 100, 420, 240},         {128, 100, 320, 140},
      {256, 100, 220, 240},       {64, 3, 322, 238},  // 46340 * 3 >> 16 = 2
      {192, 3, 317, 238},                             // -139020 >> 16 rounds down to -3
      {0, 65536, 320, 240},                           // 65536 * 65536 wraps to 0 in 32 bits
      {0, 0xFFFFFFFFu, 319, 240},                     // radius -1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.angle << " " << c.radius);
    // One buffer holds both cells, x in the first word and y in the second. It starts out filled
    // with 0xEE, so a cell that was not written cannot pass for a result.
    u32 cells = Buffer(8);
    EXPECT_EQ(Call(kPolarToXY, {c.angle, c.radius, 320, 240, cells, cells + 4}), 0u);
    EXPECT_EQ(static_cast<s32>(Word(cells)), c.x);
    EXPECT_EQ(static_cast<s32>(Word(cells + 4)), c.y);
  }
}

// Timers
// ---------------------------------------------------------------------------------------------

TEST(ScriptTimers, PausesNestAndThePausedSpanIsNotCounted) {
  // ScriptTimers is handed the current time with each call and reads no clock of its own here, so
  // the values below follow exactly from the arguments.
  ScriptTimers timers;
  timers.Create(2, 1000);
  EXPECT_EQ(timers.Get(0, 1500), 500u);
  // The first pause fixes the moment at which timer 0 stops, 1600. The second only raises the
  // depth to 2, and the resume at 1800 lowers it to 1, so the timer still stands at 1600 - 1000 =
  // 600.
  timers.Pause(0, 1600);
  timers.Pause(0, 1700);
  timers.Resume(0, 1800);
  // Still paused: the time up to the first pause.
  EXPECT_EQ(timers.Get(0, 5000), 600u);
  // This resume brings the depth back to 0 and ends a pause that ran from 1600 to 2000. At 2100
  // the timer therefore shows 2100 - 1000 - 400 = 700.
  timers.Resume(0, 2000);
  EXPECT_EQ(timers.Get(0, 2100), 700u);   // 400 ms of pause left out
  EXPECT_EQ(timers.Get(1, 2100), 1100u);  // the other timer ran on
}

// The pause depth is not held at zero: a resume without a pause is remembered and uses up the next
// pause. Clamping it would look harmless, but the timer would then stop at 20 and the first
// reading would be 20 instead of 50.
TEST(ScriptTimers, ResumeBelowZeroMakesTheNextPauseIneffective) {
  ScriptTimers timers;
  timers.Create(1, 0);
  timers.Resume(0, 10);  // depth -1
  timers.Pause(0, 20);   // depth 0: running, no pause time taken
  EXPECT_EQ(timers.Get(0, 50), 50u);
  timers.Pause(0, 60);  // depth 1
  // The pause at 60 takes the depth from 0 to 1 and does stop the timer, so the reading stays at
  // 60 however late it is taken.
  EXPECT_EQ(timers.Get(0, 90), 60u);
}

TEST(ScriptTimers, ResetAndInvalidIndexes) {
  ScriptTimers timers;
  // Reset is the call that tells a bad index from a good one, by returning false. Get answers 0
  // for a bad index, which a timer that has just started can also show, and Pause and Resume
  // ignore it.
  EXPECT_FALSE(timers.Reset(0, 0));  // no table
  timers.Create(3, 100);
  EXPECT_TRUE(timers.Reset(2, 400));
  EXPECT_FALSE(timers.Reset(3, 400));
  EXPECT_EQ(timers.Get(2, 450), 50u);
  EXPECT_EQ(timers.Get(3, 450), 0u);
  timers.Pause(7, 450);  // ignored
  timers.Resume(7, 450);

  // Reset clears a pause, and the old pause time stays until the next pause replaces it.
  timers.Pause(1, 500);
  EXPECT_TRUE(timers.Reset(1, 600));
  // If the reset had left the pause in force, the timer would not advance. The 100 counted from
  // 600 to 700 shows it is running again.
  EXPECT_EQ(timers.Get(1, 700), 100u);

  // The timers were started at different times but stop together: timer 0 shows 800 - 100 = 700
  // and timer 2, reset at 400, shows 800 - 400 = 400.
  timers.PauseAll(800);
  EXPECT_EQ(timers.Get(0, 900), 700u);
  EXPECT_EQ(timers.Get(2, 900), 400u);
  timers.ResumeAll(1000);
  // The 200 from 800 to 1000 is left out: 1000 - 100 - 200 = 700, the same value as during the
  // pause.
  EXPECT_EQ(timers.Get(0, 1000), 700u);

  timers.Create(0, 0);  // frees the table
  EXPECT_EQ(timers.Count(), 0u);
  EXPECT_FALSE(timers.Reset(0, 0));
}

// Reaches the timers through the function table and finds them in the run context, not in the
// engine. Arguments are cut to 16 bits before they are used, so 0x10002 makes two timers and
// 0x10001 names timer 1. ResetTimer passes the success flag on as 1 or 0.
TEST_F(SystemCallTest, TimerFunctionsUseTheProcessTable) {
  constexpr u32 kCreateTimers = 196, kResetTimer = 197, kGetTimer = 198, kPauseTimer = 199;
  EXPECT_EQ(Call(kCreateTimers, {0x10002}), 0u);  // u16 count: 2
  EXPECT_EQ(run.timers.Count(), 2u);
  EXPECT_EQ(Call(kResetTimer, {1}), 1u);
  EXPECT_EQ(Call(kResetTimer, {2}), 0u);
  EXPECT_EQ(Call(kResetTimer, {0x10001}), 1u);  // the index is a u16 too
  EXPECT_EQ(Call(kPauseTimer, {1}), 0u);
  // No fixed time is supplied here, so only an upper bound can be checked. The timer was paused
  // right after its reset, and the limit is far above what those few calls take.
  EXPECT_LT(Call(kGetTimer, {1}), 60000u);
  EXPECT_EQ(Call(kGetTimer, {9}), 0u);
  Call(kCreateTimers, {0});
}

// Clock, date, command line
// --------------------------------------------------------------------------

TEST_F(SystemCallTest, LocalDateTimeFillsFiveCells) {
  constexpr u32 kGetLocalDateTime = IndexOf(SystemFunctionId::GetLocalDateTime);
  // A function set in the run context takes the place of the real clock. The five values all
  // differ, so two cells filled in the wrong order would show.
  run.localDateTime = [] { return LocalDateTime{2001, 2, 3, 4, 5}; };
  u32 cells = Buffer(20);
  EXPECT_EQ(Call(kGetLocalDateTime, {cells, cells + 4, cells + 8, cells + 12, cells + 16}), 0u);
  EXPECT_EQ(Word(cells), 2001u);
  EXPECT_EQ(Word(cells + 4), 2u);
  EXPECT_EQ(Word(cells + 8), 3u);
  EXPECT_EQ(Word(cells + 12), 4u);
  EXPECT_EQ(Word(cells + 16), 5u);

  // With no function set, the call falls back to the real date and time. Only ranges can be
  // checked then. Hour and minute need no lower bound because the words are unsigned.
  run.localDateTime = nullptr;
  Call(kGetLocalDateTime, {cells, cells + 4, cells + 8, cells + 12, cells + 16});
  EXPECT_GE(Word(cells), 2020u);
  EXPECT_GE(Word(cells + 4), 1u);
  EXPECT_LE(Word(cells + 4), 12u);
  EXPECT_GE(Word(cells + 8), 1u);
  EXPECT_LE(Word(cells + 8), 31u);
  EXPECT_LE(Word(cells + 12), 23u);
  EXPECT_LE(Word(cells + 16), 59u);
}

TEST_F(SystemCallTest, ProgramArgumentsAreCopiedWithTheirTerminator) {
  constexpr u32 kGetProgramArguments = IndexOf(SystemFunctionId::GetProgramArguments);
  run.programArguments = "orb /L \x83\x51\x81\x5B\x83\x80";
  u32 buffer = Buffer(32);
  EXPECT_EQ(Call(kGetProgramArguments, {buffer}), 0u);
  // "orb /L " is 7 bytes and the three two-byte characters add 6, so the terminator is byte 13.
  // Byte 14 must still hold the buffer's 0xEE, which shows that nothing was written after the
  // terminator. The length 15 is given because the expected text contains a zero byte.
  EXPECT_EQ(Bytes(buffer, 15), std::string("orb /L \x83\x51\x81\x5B\x83\x80\0\xEE", 15));
  run.programArguments = "";
  EXPECT_EQ(Call(kGetProgramArguments, {buffer}), 0u);
  EXPECT_EQ(Text(buffer), "");
}

// Random numbers
// -------------------------------------------------------------------------------------

// The generator as its description reads, in 64-bit arithmetic brought back to 32 bits after each
// subtraction.
class ReferenceRandom {
 public:
  // Fills the table from the seed by repeated subtraction, then stirs it. With seed 5 the first
  // values are 1, then 5 - 1 = 4, then 1 - 4 = -3, which becomes 999999997. They go to entries 21,
  // 42 and 8.
  explicit ReferenceRandom(int32_t seed) {
    ia[55] = seed;
    int64_t j = seed;
    int64_t k = 1;
    for (int i = 1; i <= 54; ++i) {
      // 21 and 55 share no factor, so i from 1 to 54 reaches each of the entries 1 to 54 once and
      // never 0. Entry 55 already holds the seed.
      int ii = (21 * i) % 55;
      ia[ii] = k;
      // The difference is taken in 64 bits and then cut to 32, so extreme seeds wrap without
      // signed overflow: INT32_MIN - 1 becomes 2147483647. The modulus is added once at most, so a
      // difference below -1000000000 stays negative, and such values have to be kept as they are.
      k = static_cast<int32_t>(j - k);
      if (k < 0) k += 1000000000;
      j = ia[ii];
    }
    for (int r = 0; r < 3; ++r) Refill();
    // Leaves the table marked as used up, so the first Next does a fourth refill and returns entry
    // 1.
    index = 55;
  }
  int32_t Next() {
    if (++index > 55) {
      Refill();
      index = 1;
    }
    return static_cast<int32_t>(ia[index]);
  }

 private:
  // The table is rewritten in place, so the order matters. Entries 1 to 24 subtract the old
  // entries 32 to 55. Entries 25 to 55 then subtract entries that are already new: 25 uses 1, and
  // from 49 on they use 25 and up, written earlier in the same loop. Running either loop backwards
  // or swapping the two would change the sequence.
  void Refill() {
    for (int i = 1; i <= 24; ++i) Sub(i, i + 31);
    for (int i = 25; i <= 55; ++i) Sub(i, i - 24);
  }
  void Sub(int i, int other) {
    // The cut to 32 bits comes before the sign test because a wrapped difference can change sign.
    // In the plain case 5 - 7 = -2 becomes 999999998.
    int64_t d = static_cast<int32_t>(ia[i] - ia[other]);
    if (d < 0) d += 1000000000;
    ia[i] = d;
  }
  // Entries 1 to 55 are used and entry 0 is left idle, which keeps the indexes in the loops
  // counting from 1.
  int64_t ia[56] = {};
  int index = 0;
};

constexpr u32 kRandom = IndexOf(SystemFunctionId::Random);
constexpr u32 kSeedRandom = IndexOf(SystemFunctionId::SeedRandom);

TEST_F(SystemCallTest, RandomFollowsTheSubtractiveGenerator) {
  // Zero, small, large and negative seeds, with both ends of the 32-bit range, where the
  // subtractions wrap and negative values can remain in the table.
  const int32_t seeds[] = {0, 1, 161803398, 999999999, -1, INT32_MIN, INT32_MAX};
  for (int32_t seed : seeds) {
    SCOPED_TRACE(seed);
    // The reference is built afresh for each seed while the engine is only seeded again, so the
    // seeding must replace whatever the previous seed's draws left behind.
    ReferenceRandom reference(seed);
    Call(kSeedRandom, {static_cast<u32>(seed)});
    // Past several refills of the table. The largest limit shows the values themselves, negative
    // ones included (the remainder keeps the sign of the value).
    for (int n = 0; n < 400; ++n) {
      // Both sides advance once per pass, and 400 draws go through the 55 entries seven times and
      // into an eighth. After one mismatch the later draws would mean little, so this stops at the
      // first one and prints its number.
      ASSERT_EQ(static_cast<s32>(Call(kRandom, {0x7FFFFFFFu})), reference.Next() % INT32_MAX) << n;
    }
    // The remainder takes its sign from the value, not from the limit, so -7 gives the same result
    // as 7 would for the same draw.
    for (s32 limit : {7, 100, -7}) {
      int32_t expected = reference.Next() % limit;
      ASSERT_EQ(static_cast<s32>(Call(kRandom, {static_cast<u32>(limit)})), expected);
    }
  }
}

TEST_F(SystemCallTest, RandomEdgeLimits) {
  Call(kSeedRandom, {12345});
  ReferenceRandom reference(12345);
  for (int n = 0; n < 50; ++n) {
    // The remainder by 1 is 0 whatever is drawn, so the result alone cannot show that a value was
    // taken. The reference is stepped along, and the comparison at the end of the test tells.
    EXPECT_EQ(Call(kRandom, {1}), 0u);
    reference.Next();
  }
  // 0 and -1 give 0 and still take a value from the sequence.
  EXPECT_EQ(Call(kRandom, {0}), 0u);
  // A plain remainder is undefined for a limit of 0, and for INT32_MIN with a limit of -1, so
  // these two limits are tested apart from the others.
  EXPECT_EQ(Call(kRandom, {0xFFFFFFFFu}), 0u);
  reference.Next();
  reference.Next();
  // This is draw 53. If one of the calls above had skipped its draw, the two sequences would be a
  // step apart here.
  EXPECT_EQ(static_cast<s32>(Call(kRandom, {0x7FFFFFFFu})), reference.Next() % INT32_MAX);
  EXPECT_EQ(TakeFault(), FaultKind::None);
}

// Each draw builds a new engine over the same memory, files and run context, seeds it and takes 20
// values. They can agree only if seeding settles the whole sequence and nothing carries over from
// the engine before.
TEST(SystemFunctionsEngineLife, EnginesSeededAlikeDrawTheSameSequence) {
  test::TempGame game;
  ScriptMemory memory;
  FileAccess files(game.Root());
  RunContext run;
  auto draw = [&] {
    ScriptEngine engine(memory, files, run, SystemFunctionTable());
    u32 args = memory.Allocate(4);
    memory.Write32(args, 4711);
    engine.CallSystemFunction(kSeedRandom, args);
    // The same argument word serves both functions: first the seed 4711, then the limit 1000 for
    // the 20 draws.
    memory.Write32(args, 1000);
    std::vector<u32> values;
    for (int i = 0; i < 20; ++i) values.push_back(engine.CallSystemFunction(kRandom, args));
    // The word was allocated from the shared memory directly, so it is given back here by hand and
    // not left to the engine.
    memory.Free(args);
    return values;
  };
  std::vector<u32> first = draw();
  EXPECT_EQ(draw(), first);
}

// Bad arguments
// --------------------------------------------------------------------------------------

TEST_F(SystemCallTest, AddressesOutsideScriptMemoryFaultInsteadOfCrashing) {
  const u32 text = Put("abc");
  const u32 buffer = Buffer(16);
  // Close to the top of the 32-bit range and outside script memory. It is not null, which matters
  // because some functions accept null without a fault.
  const u32 wild = 0xFFFFFF00u;
  struct Case {
    const char* what;
    u32 index;
    std::vector<u32> words;
  };
  // Each row spoils one argument and keeps the others usable, so the fault can be put down to that
  // one. In the MemFill32 row the start is valid but 0x40000000 words are 2^32 bytes, a size that
  // would wrap to 0 in 32-bit arithmetic and pass for an empty fill. The indexes are those of the
  // expected name list.
  const std::vector<Case> cases = {
      {"StringCopy to a null buffer", 29, {0, text}},
      {"StringCopy from a wild text", 29, {buffer, wild}},
      {"StringMid past the end of memory", 30, {buffer, 0x7FFFFFF0u, text, 4}},
      {"StringCopyUntil from null", 31, {buffer, 0, 0, ','}},
      {"StringAppend to null", 32, {0, text}},
      {"StringLength of null", 33, {0}},
      {"StringCompare with a wild text", 34, {text, wild}},
      {"StringCompareN with a wild text", 35, {0, 0, text, wild, 3}},
      {"StringFormat with a wild format", 36, {buffer, wild}},
      {"StringToInt of a wild text", 37, {wild}},
      {"StringUpper of a wild text", 38, {wild}},
      {"MemFill32 running out of memory", 45, {buffer, 0, 0x40000000u}},
      {"MemFill8 to a wild address", 46, {wild, 0, 4}},
      {"MemCopy from a wild address", 47, {buffer, wild, 4}},
      {"PolarToXY into a wild cell", 50, {0, 1, 0, 0, wild, buffer}},
      {"GetLocalDateTime into a wild cell", 351, {buffer, buffer, buffer, buffer, wild}},
      {"GetProgramArguments into null", 362, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Call(c.index, c.words);
    // Taking the fault also clears it, so each row starts clean and cannot pass on the fault of
    // the row before.
    EXPECT_EQ(TakeFault(), FaultKind::BadArgument);
  }
  // The argument block itself outside memory.
  for (u32 index : {29u, 33u, 42u, 48u, 197u, 352u}) {
    SCOPED_TRACE(kExpectedNames[index]);
    // Goes to the engine directly because Call would first build a valid block. These functions
    // read at least one argument, so the bad block address itself must raise the fault.
    engine.CallSystemFunction(index, wild);
    EXPECT_EQ(TakeFault(), FaultKind::BadArgument);
  }
}

// Runs a small module instead of calling the function from outside, to show what a fault does to a
// running script: the step ends, the fault names the address, and work done before it is kept.
TEST(SystemFunctionsEngineLife, ABadArgumentStopsTheScriptWithAFault) {
  using enum Opcode;
  // MAIN: variable 0 = StringLength("hello"), then StringCopy into a wild buffer.
  test::CodeBuilder code;
  code.Op(OpCallSystem).Sys(33);
  // The argument blocks are laid down after the instructions, so their places are not known yet.
  // The position of the operand is noted here, a 0 is written for now, and SetFixupValue fills in
  // the block's offset further down.
  u32 lengthBlock = code.Here();
  code.Self(0).Var(0);
  code.Op(OpCallSystem).Sys(29);
  u32 copyBlock = code.Here();
  code.Self(0).Var(1);
  code.Op(OpReturn);
  code.EndInstructions();
  u32 text = code.Here();
  // Words are stored low byte first, so 0x6C6C6568 gives "hell" and 0x6F gives 'o' followed by
  // three zero bytes, the first of which ends the text.
  code.Word(0x6C6C6568).Word(0x6F);  // "hello"
  u32 block1 = code.Here();
  code.Self(text);
  u32 block2 = code.Here();
  // The destination is written as a plain word so that it stays the wild address, while the text
  // is given through Self as a place inside the module.
  code.Word(0xFFFFFF00u).Self(text);
  code.SetFixupValue(lengthBlock, block1);
  code.SetFixupValue(copyBlock, block2);

  MainModuleFile file = test::MainWith(code);
  // Eight bytes of data hold the two four-byte variables declared on the next line, at offsets 0
  // and 4.
  file.data.resize(8);
  file.variables = {{0, 0, 0, 4}, {0, 0, 4, 4}};
  test::TempGame game;
  game.WriteScript("MAIN", SerializeMainModule(file));
  ScriptMemory memory;
  FileAccess files(game.Root());
  RunContext run;
  ScriptEngine engine(memory, files, run, SystemFunctionTable());
  ASSERT_EQ(engine.LoadModule("MAIN"), ModuleLoadResult::Loaded);
  // One Step runs through both calls. It comes back with InvalidScript at the second one, so the
  // return instruction is not reached.
  EXPECT_EQ(engine.Step(), StepResult::InvalidScript);
  EXPECT_EQ(engine.Fault().kind, FaultKind::BadArgument);
  // The address reported is the unusable destination itself, not that of the argument block it was
  // read from.
  EXPECT_EQ(engine.Fault().address, 0xFFFFFF00u);
  // The length of "hello" is in variable 0, so the first call had finished and stored its result
  // before the second one faulted, and the fault did not undo it.
  EXPECT_EQ(*memory.Read32(engine.VariableAddress(0)), 5u);
}

}  // namespace
}  // namespace orb
