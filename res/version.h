/* Version of Brantix, shared by the code and the resource script. */
#ifndef BRANTIX_VERSION_H
#define BRANTIX_VERSION_H

#define BRANTIX_VERSION_MAJOR 1
#define BRANTIX_VERSION_MINOR 10
#define BRANTIX_VERSION_PATCH 1
#define BRANTIX_VERSION_BUILD 15

#define BRANTIX_VERSION_TEXT "1.10.1.15"
/* Patch and build shown with four digits in the version block. */
#define BRANTIX_FILE_VERSION_TEXT "1.10.0001.0015"

#endif
