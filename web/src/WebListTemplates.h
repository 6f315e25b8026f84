// The templates of the list page and of the pages that change its view.
#pragma once

extern const char* const GridContentTemplate;
extern const char* const ListStatusBarTemplate;
extern const char* const GroupPageTemplate;
extern const char* const FilterPageTemplate;
extern const char* const ComboPageTemplate;
