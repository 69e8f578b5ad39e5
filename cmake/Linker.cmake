# The test programs are many and each links the whole launcher; LLVM's linker links them several
# times faster than the system's, which matters most on a machine with few cores. Falls back to the
# default linker when lld is not installed or the compiler cannot use it.
option(PREUPDATE_USE_LLD "Link with lld when it is available" ON)
if(PREUPDATE_USE_LLD)
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-fuse-ld=lld" PREUPDATE_HAS_LLD)
    if(PREUPDATE_HAS_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()
