// Notes, flags and attachment downloads of the web pages (being written).
#include "web/WebNotes.h"

#include "web/WebModuleFrame.h"
#include "web/WebPages.h"

std::string NoteFieldName(int64_t commentID) { return "_COMMENTS" + std::to_string(-commentID) + "_"; }

std::string RenderNoteBlock(const std::string&, int, const TWKIReturn&, int, int) { return {}; }
std::string RenderRelatedBlock(const std::string&, int, const TWKIReturn&) { return {}; }
std::string RenderAttachmentBlock(const std::string&, int, const TWKIReturn&) { return {}; }
std::string AttachmentLink(const std::string&, int, int64_t, const std::string&, int) { return {}; }
void ApplyNotes(TWebUserContext&, int, TPostedFields&, TWKIReturn& result) { ClearReturn(result); }

void FlagPage(TWebModule1& module) { module.DefaultAction(); }
void FlagApplyPage(TWebModule1& module) { module.DefaultAction(); }
void AttachmentPage(TWebModule1& module) { module.DefaultAction(); }
