// News: the group list, the first article of a range, article retrieval.
#pragma once

// ---- grouplist.cpp -------------------------------------------------------

// The list of newsgroups into "Newslist.txt" or the local file.
void fetchGroupList();

// ---- articles.cpp --------------------------------------------------------

// The articles of the URL's group and range.
void fetchArticles();
