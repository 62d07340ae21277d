/*
 * Defines the system functions once, as a macro list, and expands that list into an enum here and
 * into a table of descriptions in the source file. An entry such as X(18, SaveGame, "w w w b")
 * thus becomes the enumerator SaveGame with value 18 and the row {18, "SaveGame", "w w w b"}. Rows
 * are placed by their order in the list while the number comes from the entry itself, so the two
 * must agree for a lookup by index to hit the right row. The entry count is a separate constant
 * that has to move together with the list.
 */
#pragma once

// The system function table in registration order: X(index, name, argument block).
// The index is part of the compiled-script format: scripts name functions by it.
// Argument block words, a0 first: w whole word, h low 16 bits, b low 8 bits, v start of a variable
// list running to the end of the block, - not read.
// docs/system-functions.md is generated from this list and the notes in
// tools/orbtool/lib/SystemFunctionNotes.cpp (orbtool --system-functions-doc); a function added or
// renamed here needs its note there, and a tool test fails until the reference is regenerated.
#define ORB_SYSTEM_FUNCTIONS(X) \
  X(0, CallModule, "w") \
  X(1, JumpModule, "w") \
  X(2, ExitScript, "-") \
  X(3, SetWindowOption, "b b") \
  X(4, SetSystemOption, "b b") \
  X(5, GetSystemOption, "b") \
  X(6, GetSystemState, "b") \
  X(7, SetScreenMode, "b") \
  X(8, SetScreenDepth, "b") \
  X(9, SetFrameInterval, "w") \
  X(10, SetFrameRate, "w") \
  X(11, GetFrameRate, "-") \
  X(12, CloseMainWindow, "w") \
  X(13, ResetVariables, "b b") \
  X(14, ClearVariables, "b b") \
  X(15, StoreSnapshot, "b b") \
  X(16, RestoreSnapshot, "b b") \
  X(17, StoreSnapshotVariable, "w") \
  X(18, SaveGame, "w w w b") \
  X(19, ReadSaveHeader, "w w w") \
  X(20, LoadGame, "w") \
  X(21, SetSystemFileName, "w") \
  X(22, SaveSystemData, "-") \
  X(23, LoadSystemData, "-") \
  X(24, Reserved24, "-") \
  X(25, OpenVolumeDialog, "-") \
  X(26, TakeScreenModeChanged, "-") \
  X(27, TakeSettingsChanged, "-") \
  X(28, TakeFontChanged, "-") \
  X(29, StringCopy, "w w") \
  X(30, StringMid, "w w w w") \
  X(31, StringCopyUntil, "w w w b") \
  X(32, StringAppend, "w w") \
  X(33, StringLength, "w") \
  X(34, StringCompare, "w w") \
  X(35, StringCompareN, "w w w w w") \
  X(36, StringFormat, "w w v") \
  X(37, StringToInt, "w") \
  X(38, StringUpper, "w") \
  X(39, StringLower, "w") \
  X(40, InputText, "w") \
  X(41, SetupInputText, "w w b b w w w") \
  X(42, AllocMemory, "w") \
  X(43, AllocMemoryZero, "w") \
  X(44, FreeMemory, "w") \
  X(45, MemFill32, "w w w") \
  X(46, MemFill8, "w b w") \
  X(47, MemCopy, "w w w") \
  X(48, Sin, "w") \
  X(49, Cos, "w") \
  X(50, PolarToXY, "w w w w w w") \
  X(51, SetBaseFolder, "w") \
  X(52, GetBaseFolder, "w") \
  X(53, SetAltFolder, "w") \
  X(54, GetAltFolder, "w") \
  X(55, Reserved55, "-") \
  X(56, CreatePreloadSlots, "h") \
  X(57, PreloadFile, "h w") \
  X(58, Reserved58, "-") \
  X(59, PreloadOption1, "h w w") \
  X(60, PreloadOption2, "h w w") \
  X(61, FreePreload, "h") \
  X(62, PreloadInBackground, "h h v") \
  X(63, WaitPreload, "-") \
  X(64, GetPreloadData, "h") \
  X(65, GetPreloadSize, "h") \
  X(66, AcceptDroppedFiles, "w") \
  X(67, GetDroppedFileName, "w") \
  X(68, GetFileDate, "w w w w w w") \
  X(69, FileExists, "w") \
  X(70, CreateImageSlots, "h") \
  X(71, CreateImage32, "h w w b") \
  X(72, CreateImage8, "h w w b") \
  X(73, LoadImage32, "h w b") \
  X(74, LoadImage8, "h w b") \
  X(75, LoadImage32FromMemory, "h w w b") \
  X(76, LoadImage8FromMemory, "h w w b") \
  X(77, DrawTextToImage, "h w b b") \
  X(78, DuplicateImage, "h h b") \
  X(79, FreeImage, "h") \
  X(80, IsImageLoaded, "h") \
  X(81, ConvertImage, "h b") \
  X(82, SaveImage, "w w b b") \
  X(83, DrawImageFile, "w w w w b") \
  X(84, DrawImageFileFromMemory, "w w w w w b") \
  X(85, FillImage, "w b b b") \
  X(86, FillImageRect, "w w w w w b b b") \
  X(87, SetColorKeyFromPixel, "h w w") \
  X(88, SetColorKey, "h b b b") \
  X(89, ClearColorKey, "h") \
  X(90, FillImageKeepAlpha, "w b b b w w w w") \
  X(91, SetImageAlpha, "w b") \
  X(92, SetPixel, "w w w b b b") \
  X(93, GetPixel, "w w w") \
  X(94, FindPaletteIndex, "w b b b") \
  X(95, CopyPalette, "w w") \
  X(96, SetPaletteEntry, "w b b b b b") \
  X(97, FillPalette, "w b b b b") \
  X(98, DrawImage, "w w w w w w w w") \
  X(99, DrawImageStretch, "w w w w w w w w w w") \
  X(100, DrawImageMirror, "w w b w w w w w w") \
  X(101, DrawImageMirrorStretch, "w w b w w w w w w w w") \
  X(102, DrawImageAlpha, "w w w w w w w w") \
  X(103, DrawImageAlphaStretch, "w w w w w w w w w w") \
  X(104, DrawImageAlphaMirror, "w w b w w w w w w") \
  X(105, DrawImageAlphaMirrorStretch, "w w b w w w w w w w w") \
  X(106, DrawAlphaChannel, "w w w w w w w w") \
  X(107, DrawAlphaChannelStretch, "w w w w w w w w w w") \
  X(108, DrawAlphaChannelMirror, "w w b w w w w w w") \
  X(109, DrawAlphaChannelMirrorStretch, "w w b w w w w w w w w") \
  X(110, DrawImageColorOnly, "w w w w w w w w") \
  X(111, DrawImageColorOnlyStretch, "w w w w w w w w w w") \
  X(112, GetImageWidth, "w") \
  X(113, GetImageHeight, "w") \
  X(114, GetImageDirtyRect, "w w w w w") \
  X(115, ScreenEffect1, "b b w w h h") \
  X(116, ScreenEffect1Rect, "b b w w h h w w w w") \
  X(117, ScreenEffect2, "b w w h h w w") \
  X(118, ScreenEffect2Rect, "b w w h h w w w w w w") \
  X(119, SetBrightness, "w h w w w w") \
  X(120, BlendToColor, "w b b b b w w w w") \
  X(121, AddColor, "w b b b w w w w") \
  X(122, SubtractColor, "w b b b w w w w") \
  X(123, BlendColorMasked, "b w h b b b b w w w w w w") \
  X(124, DrawImageTranslucent, "w w b w w w w w w") \
  X(125, DrawImageTranslucentStretch, "w w b w w w w w w w w") \
  X(126, DrawImageWeighted, "w w b b b b b b w w w w w w") \
  X(127, DrawImageWeightedStretch, "w w b b b b b b w w w w w w w w") \
  X(128, DrawImageBlend, "b w w w w w w w w") \
  X(129, DrawImageBlendStretch, "b w w w w w w w w w w") \
  X(130, DrawImageAddLevel, "w w b w w w w w w") \
  X(131, DrawImageSubtractLevel, "w w b w w w w w w") \
  X(132, DrawImageAlphaLevel, "b w w b w w w w w w") \
  X(133, DrawImageAlphaLevelStretch, "b w w b w w w w w w w w") \
  X(134, DrawImageRule, "w w w b w w w w w w w w") \
  X(135, DrawImageRuleAlpha, "w w h b w w w w w w w w") \
  X(136, DrawImageBlur, "w w b b w w w w w w") \
  X(137, DrawImageBlurAlpha, "w w b b w w w w w w") \
  X(138, DrawImageZoom, "w w w w w w w w w w") \
  X(139, DrawImageToQuad, "w w w w w w w w w w w w w w w w w w") \
  X(140, DrawImageFromQuad, "w w w w w w w w w w w w w w w w w w") \
  X(141, DrawImageRotate, "w w b w w w w w w w w w w w w") \
  X(142, GreyscaleImage, "w w w w w") \
  X(143, ColorBalanceImage, "w h h h h h h w w w w") \
  X(144, NegativeImage, "w b w w w w") \
  X(145, SmoothImage, "w b w w w w") \
  X(146, MosaicImage, "w w b w w w w") \
  X(147, SetAlphaLevel, "w h w w w w") \
  X(148, SetAlphaContrast, "w h h w w w w") \
  X(149, Transition, "w w w w w w w") \
  X(150, ScreenEffect3, "w w w w h h w h h h") \
  X(151, CreateSprites, "h") \
  X(152, SetSpriteSource, "h h w w w w") \
  X(153, FreeSprite, "h") \
  X(154, CopySprite, "h h") \
  X(155, GetSpriteState, "h") \
  X(156, SetSpriteDraw, "h w b w w") \
  X(157, SetSpriteVisible, "h b") \
  X(158, SetSpritePosition, "h w w") \
  X(159, SetSpriteSize, "h w w") \
  X(160, MoveSprite, "h w w") \
  X(161, TouchSprite, "h") \
  X(162, HitTestSprite, "h w w") \
  X(163, HitTestSpriteRect, "h w w") \
  X(164, SpritesOverlap, "h h") \
  X(165, GetSpriteRect, "h w w w w") \
  X(166, DrawSprite, "w h") \
  X(167, ListSprite, "h b") \
  X(168, UnlistSprite, "h") \
  X(169, UnlistPriority, "b") \
  X(170, ClearSpriteList, "-") \
  X(171, SetBackground, "w w w b b b") \
  X(172, SetBackgroundAndDraw, "w w w b b b") \
  X(173, GetBackground, "w w w w w w") \
  X(174, RedrawScene, "-") \
  X(175, UpdateScene, "-") \
  X(176, UpdateSceneTo, "w b") \
  X(177, CreateAnimationArea, "w w w w") \
  X(178, DeleteAnimationArea, "-") \
  X(179, LoadAnimation, "w w") \
  X(180, StartAnimation, "w") \
  X(181, PauseAnimation, "-") \
  X(182, ResumeAnimation, "-") \
  X(183, HaltAnimation, "-") \
  X(184, SetAnimationVisible, "b b") \
  X(185, IsAnimationWaiting, "-") \
  X(186, ContinueAnimation, "-") \
  X(187, IsAnimationLooping, "-") \
  X(188, EndAnimationLoop, "-") \
  X(189, SetAnimationRandomRange, "w w") \
  X(190, TriggerAnimationTrack1, "b") \
  X(191, TriggerAnimationTrack2, "b") \
  X(192, SetAnimationTrackSound1, "w") \
  X(193, SetAnimationTrackSound2, "w") \
  X(194, GetAnimationViewState, "-") \
  X(195, DrawAnimationFrame, "w") \
  X(196, CreateTimers, "h") \
  X(197, ResetTimer, "h") \
  X(198, GetTimer, "h") \
  X(199, PauseTimer, "h") \
  X(200, ResumeTimer, "h") \
  X(201, PauseAllTimers, "-") \
  X(202, ResumeAllTimers, "-") \
  X(203, IsKeyPressed, "b") \
  X(204, IsDecidePressed, "-") \
  X(205, IsCancelPressed, "-") \
  X(206, IsMenuPressed, "-") \
  X(207, IsUpPressed, "-") \
  X(208, IsDownPressed, "-") \
  X(209, IsLeftPressed, "-") \
  X(210, IsRightPressed, "-") \
  X(211, IsShiftPressed, "-") \
  X(212, IsCtrlPressed, "-") \
  X(213, IsSpacePressed, "-") \
  X(214, IsZPressed, "-") \
  X(215, IsXPressed, "-") \
  X(216, IsKeyDown, "b") \
  X(217, IsDecideDown, "-") \
  X(218, IsCancelDown, "-") \
  X(219, IsMenuDown, "-") \
  X(220, IsUpDown, "-") \
  X(221, IsDownDown, "-") \
  X(222, IsLeftDown, "-") \
  X(223, IsRightDown, "-") \
  X(224, IsShiftDown, "-") \
  X(225, IsCtrlDown, "-") \
  X(226, IsSpaceDown, "-") \
  X(227, IsZDown, "-") \
  X(228, IsXDown, "-") \
  X(229, GetScrollLock, "-") \
  X(230, IsPageUpPressed, "-") \
  X(231, IsPageDownPressed, "-") \
  X(232, SetMouseCursor, "b") \
  X(233, ShowMouseCursor, "b") \
  X(234, GetMousePos, "w w") \
  X(235, SetMousePos, "w w") \
  X(236, IsLeftButtonPressed, "-") \
  X(237, IsRightButtonPressed, "-") \
  X(238, IsMiddleButtonPressed, "-") \
  X(239, IsLeftButtonDown, "-") \
  X(240, IsRightButtonDown, "-") \
  X(241, IsMiddleButtonDown, "-") \
  X(242, IsWheelUp, "-") \
  X(243, IsWheelDown, "-") \
  X(244, GetJoyButtonCount, "-") \
  X(245, IsJoyButtonPressed, "b") \
  X(246, IsJoyButtonDown, "b") \
  X(247, InitSound, "b h w w") \
  X(248, CreateChannels, "h") \
  X(249, LoadChannel, "h w") \
  X(250, CopyChannel, "h h") \
  X(251, LoadMusic, "w") \
  X(252, LoadMusicWithLoop, "w w") \
  X(253, FreeChannel, "w") \
  X(254, PlayChannel, "w") \
  X(255, PlayChannelLoop, "w") \
  X(256, PauseChannel, "w") \
  X(257, ResumeChannel, "w") \
  X(258, StopChannel, "w") \
  X(259, FadeChannelIn, "w w b") \
  X(260, FadeChannelOut, "w w") \
  X(261, PauseAllChannels, "-") \
  X(262, ResumeAllChannels, "-") \
  X(263, StopAllChannels, "-") \
  X(264, GetChannelLength, "w") \
  X(265, GetChannelPosition, "w") \
  X(266, GetChannelPlayStatus, "w w w") \
  X(267, SetChannelVolume, "w w") \
  X(268, SetChannelPan, "w w") \
  X(269, SetChannelFrequency, "w w") \
  X(270, AdjustChannel, "w w w w") \
  X(271, GetChannelSettings, "w w w w") \
  X(272, InitCdAudio, "w w b") \
  X(273, PlayCdTrack, "b") \
  X(274, PlayCdTrackLoop, "b") \
  X(275, PauseCd, "-") \
  X(276, ResumeCd, "-") \
  X(277, StopCd, "-") \
  X(278, PlayCdFrom, "b b w w h w") \
  X(279, ResumeCdWithFade, "h w") \
  X(280, FadeOutCd, "h") \
  X(281, GetCdPosition, "-") \
  X(282, ToggleCdDoor, "-") \
  X(283, IsCdReady, "-") \
  X(284, GetCdState, "-") \
  X(285, GetCdTrackCount, "-") \
  X(286, GetCdTrackLength, "b") \
  X(287, ReadCdToc, "-") \
  X(288, Reserved288, "-") \
  X(289, Reserved289, "-") \
  X(290, PlayMovie, "w") \
  X(291, NotifyScriptEnd, "-") \
  X(292, Reserved292, "-") \
  X(293, MainCommand32725, "-") \
  X(294, MainCommand32724, "-") \
  X(295, MainCommand32723, "-") \
  X(296, MainCommand32722, "-") \
  X(297, MainCommand32721, "-") \
  X(298, MainCommand32720, "-") \
  X(299, SetFont, "w b b b b w") \
  X(300, SetFontName, "w") \
  X(301, SetFontSize, "w") \
  X(302, SetFontStyle, "b b b b") \
  X(303, SetTextColors, "b b b b b b b") \
  X(304, SetTextBackground, "b b b b") \
  X(305, SetTextSpacing, "b w w") \
  X(306, UseUserFont, "-") \
  X(307, GetUserFontName, "w") \
  X(308, MeasureText, "w w w") \
  X(309, CountFonts, "-") \
  X(310, FindFont, "w") \
  X(311, GetFontName, "w w") \
  X(312, SetUserFontName, "w") \
  X(313, DrawStringFormat, "w w w w v") \
  X(314, DrawString, "w w w w") \
  X(315, DrawStringMasked, "w w w w b") \
  X(316, DrawGlyphString, "w w w w b") \
  X(317, BeginMessage, "w") \
  X(318, SetMessageWindow, "w w w") \
  X(319, GetNameLine, "w w") \
  X(320, DrawNameLine, "w w w") \
  X(321, StepMessage, "-") \
  X(322, ShowMessageAll, "-") \
  X(323, ShowMessageToTag, "w b") \
  X(324, RedrawMessage, "-") \
  X(325, GetMessageCursor, "w w") \
  X(326, GetTagText, "w") \
  X(327, GetTagValue, "-") \
  X(328, HasBacklogPrev, "-") \
  X(329, HasBacklogNext, "-") \
  X(330, GetBacklogCount, "-") \
  X(331, GetBacklogIndex, "-") \
  X(332, BacklogPrev, "-") \
  X(333, BacklogNext, "-") \
  X(334, BacklogFirst, "-") \
  X(335, BacklogLast, "-") \
  X(336, BacklogGoTo, "w") \
  X(337, BacklogMove, "w") \
  X(338, SaveMessagePosition, "-") \
  X(339, RestoreMessagePosition, "-") \
  X(340, ResetMessages, "-") \
  X(341, WasMessageRead, "-") \
  X(342, SetReadLogFileName, "w") \
  X(343, LoadReadLog, "-") \
  X(344, SetChoices, "w") \
  X(345, AddChoice, "w") \
  X(346, ClearChoices, "-") \
  X(347, GetChoiceCount, "-") \
  X(348, DrawChoice, "b w w w") \
  X(349, GetChoiceText, "b w w") \
  X(350, GetMilliseconds, "-") \
  X(351, GetLocalDateTime, "w w w w w") \
  X(352, Random, "w") \
  X(353, SeedRandom, "w") \
  X(354, GetLastDrawnRect, "w w w w") \
  X(355, ShowMessage, "w w b") \
  X(356, AskYesNo, "w w b") \
  X(357, AskOkCancel, "w w b") \
  X(358, Reserved358, "-") \
  X(359, Reserved359, "-") \
  X(360, OpenDocument, "w") \
  X(361, RunProgram, "w b") \
  X(362, GetProgramArguments, "w")

namespace orb {

// One more than the highest index, 362, because numbering starts at 0; it is written by hand and
// sizes the table. Adding entry 363 without raising this to 364 fails to compile, since the table
// gets too many initializers. Raising it without adding an entry does compile, but leaves a zeroed
// last row whose null name FindSystemFunction would hand to strcmp. Entries such as Reserved24
// count too: dropping that one would move OpenVolumeDialog, index 25, into row 24 and shift every
// row after it.
constexpr unsigned kSystemFunctionCount = 363;

// The functions by name, so no index is written as a number anywhere: SystemFunctionId::SaveGame.
enum class SystemFunctionId : unsigned {
// Takes three parameters because each list entry passes three, though the block text is dropped
// here. The value is set explicitly, so an enumerator follows the number in its entry and not its
// place in the list. A name used twice stops the build as a redefinition, but a number used twice
// does not, since enumerators may share a value. The name is subject to macro expansion here,
// whereas #name in the table is not: an object-like macro with the same spelling would change the
// enumerator and leave the string as it was.
#define ORB_SYSTEM_FUNCTION_ID(index, name, block) name = index,
  // Passes the macro by name only; the list then applies it to its entries in turn, and the comma
  // left after the last one is allowed in an enum. The backslashes join the list into one logical
  // line before comments are removed, so a // comment inside it would swallow all entries below,
  // and a missing backslash would end the list early. The helper macro is undefined right after
  // use, but the list macro stays defined because the source file expands it again for the table.
  ORB_SYSTEM_FUNCTIONS(ORB_SYSTEM_FUNCTION_ID)
#undef ORB_SYSTEM_FUNCTION_ID
};
// A scoped enum does not convert to a number by itself, so this is the step from a named function
// to a table position: IndexOf(SystemFunctionId::SaveGame) is 18, and kSystemFunctionInfo[18] is
// its row. The cast loses nothing, as the enum is based on unsigned. Each named enumerator gives a
// value below kSystemFunctionCount, but an id cast from an arbitrary number comes through
// unchanged and needs a range check before it is used as an index. Being constexpr, it also works
// in case labels and static assertions.
constexpr unsigned IndexOf(SystemFunctionId id) { return static_cast<unsigned>(id); }

// Rows are filled by position as {index, #name, block}, so the order of the fields matters.
// Swapping name and block would still compile, both being const char*, and name lookups would then
// compare against texts like "w w w b". Both pointers refer to string literals, which live as long
// as the program: a row owns nothing, may be copied freely and must not have its strings freed.
// The rows consist of constants only, so they are ready before any dynamic initialization runs.
struct SystemFunctionInfo {
  // Repeats the row's own position, as long as the list is in order. FindSystemFunction returns
  // this field and not its loop position, so a search by name gives the number written in the
  // entry even for a row that stands elsewhere. Values must fit in an int, because the search
  // casts them to leave room for -1 as the answer for no match.
  unsigned index;
  // Made from the entry's name by the preprocessor, so it has the same spelling as the one in the
  // list and is never null in a row that comes from an entry. Renaming an entry changes this
  // string and the enumerator together, and a search for the old name then returns -1.
  const char* name;   // "SaveGame"
  // One code per argument word, separated by spaces, and each code stands for a full word even
  // when only part of it is read. For LoadImage32, "h w b" means the low 16 bits of a0, all of a1
  // and the low 8 bits of a2. In "w w w b" the b is therefore a3, at byte offset 12 and not packed
  // behind the others. With a v the codes give only the fixed part: "w w v" has a0 and a1, and its
  // list starts at a2. The compiler sees plain text, so a wrong letter or a missing code still
  // builds.
  const char* block;  // "w w w b"
};

// Indexed by function index; kSystemFunctionCount entries.
extern const SystemFunctionInfo kSystemFunctionInfo[kSystemFunctionCount];

// The index of the function with this name (exact, case-sensitive), or -1.
int FindSystemFunction(const char* name);

}  // namespace orb
