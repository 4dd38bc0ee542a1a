/* A stand-in for the system's libpff that opens any file and then faults on
   the first read, as the real one can on damaged data: for the test that the
   libpff source's calls into it leave no lock held. It has the entry points
   the source requires and no others (no error texts among them). Built as a
   loadable module. Opening a file whose name holds "bad-frame" also writes
   a frame of length 0 to a trial process's socket (descriptor 3), as a
   libpff that spoiled its process's memory might: for the test that such a
   process is ended, not waited for. */
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

int libpff_get_access_flags_read(void) { return 1; }

int libpff_file_initialize(intptr_t** file, intptr_t** error) {
  (void)error;
  *file = malloc(sizeof(intptr_t));
  return *file != NULL ? 1 : -1;
}

int libpff_file_free(intptr_t** file, intptr_t** error) {
  (void)error;
  free(*file);
  *file = NULL;
  return 1;
}

int libpff_file_open(intptr_t* file, const char* path, int flags, intptr_t** error) {
  (void)file, (void)flags, (void)error;
  if (strstr(path, "bad-frame") != NULL) {
    /* Fails harmlessly where descriptor 3 is no socket. */
    static const char zero[4] = {0, 0, 0, 0};
    (void)send(3, zero, sizeof zero, MSG_NOSIGNAL);
  }
  return 1;
}

int libpff_file_close(intptr_t* file, intptr_t** error) {
  (void)file, (void)error;
  return 0;
}

void libpff_error_free(intptr_t** error) { (void)error; }

int libpff_file_get_root_folder(intptr_t* file, intptr_t** root, intptr_t** error) {
  (void)file, (void)root, (void)error;
  raise(SIGSEGV);
  return -1;
}

/* Required, never reached: the root folder faults first. */
#define NEVER(name) \
  int name(void);   \
  int name(void) { return -1; }

NEVER(libpff_item_free)
NEVER(libpff_item_get_type)
NEVER(libpff_folder_get_number_of_sub_folders)
NEVER(libpff_folder_get_sub_folder)
NEVER(libpff_folder_get_number_of_sub_messages)
NEVER(libpff_folder_get_sub_message)
NEVER(libpff_item_get_entry_value_32bit)
