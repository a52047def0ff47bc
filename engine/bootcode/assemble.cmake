# Assembles one piece of real-mode boot code into a flat binary with the GNU assembler and linker:
#   cmake -DAS=as -DLD=ld -DSOURCE=x.S -DOUT=x.bin -DORIGIN=0x600 -DLIMIT=440 -P assemble.cmake
# ORIGIN is the address the code runs at; the binary must not exceed LIMIT bytes.
foreach(v AS LD SOURCE OUT ORIGIN LIMIT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "assemble.cmake: ${v} is not set")
  endif()
endforeach()
set(obj ${OUT}.o)
execute_process(COMMAND ${AS} --32 -o ${obj} ${SOURCE} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${LD} -m elf_i386 -Ttext ${ORIGIN} --oformat binary -o ${OUT}.new ${obj}
                COMMAND_ERROR_IS_FATAL ANY)
file(SIZE ${OUT}.new size)
if(size GREATER ${LIMIT} OR size EQUAL 0)
  file(REMOVE ${OUT}.new)
  message(FATAL_ERROR "${SOURCE}: ${size} bytes of code, at most ${LIMIT} fit")
endif()
file(RENAME ${OUT}.new ${OUT})
file(REMOVE ${obj})
