/* Identifiers of the realistic floor's dialog resource, shared by its
   resource script and its code. */
#ifndef BRANTIX_FLOOR_WINDOW_H
#define BRANTIX_FLOOR_WINDOW_H

#define IDD_FLOOR_WINDOW 100
#define IDC_FLOOR_ORIGIN_LABEL 1001
#define IDC_FLOOR_DESTINATION_LABEL 1002
#define IDC_FLOOR_ORIGIN 1003
#define IDC_FLOOR_DESTINATION 1004
#define IDC_FLOOR_OFFSET_LABEL 1005
#define IDC_FLOOR_OFFSET 1006
#define IDC_FLOOR_OPCODE_LABEL 1007
#define IDC_FLOOR_MNEMONIC 1008
#define IDC_FLOOR_OPCODE 1010

#endif
