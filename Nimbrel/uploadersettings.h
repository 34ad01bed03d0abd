// The uploader's deployment values: the cipher key, the CA file and the
// enciphered storage sections STORAGE_1 and STORAGE_2 of deploy.conf.
#pragma once

// Loads deploy.conf once and hands its values to the cipher, libcurl's
// baseline and OssTool. False when it has no cipher key: nothing can be
// deciphered then.
bool LoadUploaderSettings();
