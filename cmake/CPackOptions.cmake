# Read by cpack: each Debian package's description is its own, its first line the synopsis,
# with no summary of the project put before it.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
