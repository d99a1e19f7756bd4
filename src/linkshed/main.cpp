// linkshed's entry point.
#include "linkshed/linkshed.h"

int main(int argc, char** argv) { linkshedMain(argc, argv); }
