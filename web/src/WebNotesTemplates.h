// The page templates of the flag page.
#pragma once

extern const char* const FlagPageTemplate;
