/* The libpff exports the libpff source requires and more, except
 * libpff_item_get_type, as empty stubs: the source must refuse this library
 * before calling anything. */
#define STUB(name) \
  int name(void);  \
  int name(void) { return -1; }

STUB(libpff_file_initialize)
STUB(libpff_file_free)
STUB(libpff_file_open)
STUB(libpff_file_close)
STUB(libpff_file_get_root_folder)
STUB(libpff_item_free)
STUB(libpff_folder_get_utf8_name_size)
STUB(libpff_folder_get_utf8_name)
STUB(libpff_folder_get_number_of_sub_folders)
STUB(libpff_folder_get_sub_folder)
STUB(libpff_folder_get_number_of_sub_messages)
STUB(libpff_folder_get_sub_message)
STUB(libpff_message_get_entry_value_utf8_string_size)
STUB(libpff_message_get_entry_value_utf8_string)
STUB(libpff_message_get_html_body_size)
STUB(libpff_message_get_html_body)
STUB(libpff_message_get_plain_text_body_size)
STUB(libpff_message_get_plain_text_body)
STUB(libpff_item_get_entry_value_32bit)
STUB(libpff_error_free)
STUB(libpff_get_access_flags_read)
