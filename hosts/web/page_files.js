// The page's files, in place of emscripten's file system (the page is linked with
// -sFILESYSTEM=0): the machine's DOS reads its pictures from a mounted folder through POSIX
// calls, and the page needs no more than a few files in one folder for that. Its system calls
// keep them in a map of paths, which is a tenth of the size of the general file system it
// replaces. Paths are absolute or relative to "/", which is the only working directory.
mergeInto(LibraryManager.library, {
  $PAGE_FILES: {
    // path -> { directory: true } or { bytes: Uint8Array, size }
    nodes: { '/': { directory: true } },
    // fd -> { path, position, flags, listing }
    open: {},
    nextFd: 3,
    line: { 1: '', 2: '' },
    normal: function(path, base) {
      if (path[0] !== '/') path = (base || '/') + '/' + path;
      var parts = [];
      path.split('/').forEach(function(part) {
        if (part === '..') parts.pop();
        else if (part && part !== '.') parts.push(part);
      });
      return '/' + parts.join('/');
    },
    parent: function(path) { return path.slice(0, path.lastIndexOf('/')) || '/'; },
    at: function(dirfd, pathPointer) {
      var path = UTF8ToString(pathPointer);
      var base = dirfd === {{{ cDefine('AT_FDCWD') }}} || !PAGE_FILES.open[dirfd] ? '/' : PAGE_FILES.open[dirfd].path;
      return PAGE_FILES.normal(path, base);
    },
    stat: function(path, buf) {
      var node = PAGE_FILES.nodes[path];
      if (!node) return -{{{ cDefine('ENOENT') }}};
      var size = node.directory ? 4096 : node.size;
      for (var i = 0; i < {{{ C_STRUCTS.stat.__size__ }}}; i += 4) HEAP32[(buf + i) >> 2] = 0;
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_dev, '1', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_mode, 'node.directory ? 0x41ED : 0x81A4', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_nlink, '1', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_size, 'size', 'i64') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_blksize, '4096', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_blocks, 'Math.ceil(size / 512)', 'i32') }}};
      var inode = Object.keys(PAGE_FILES.nodes).indexOf(path) + 1;
      {{{ makeSetValue('buf', C_STRUCTS.stat.__st_ino_truncated, 'inode', 'i32') }}};
      {{{ makeSetValue('buf', C_STRUCTS.stat.st_ino, 'inode', 'i64') }}};
      return 0;
    },
    iovecs: function(iov, iovcnt, each) {
      var done = 0;
      for (var i = 0; i < iovcnt; i++) {
        var pointer = {{{ makeGetValue('iov', C_STRUCTS.iovec.iov_base, 'i32') }}};
        var length = {{{ makeGetValue('iov', C_STRUCTS.iovec.iov_len, 'i32') }}};
        iov += {{{ C_STRUCTS.iovec.__size__ }}};
        var moved = each(pointer, length);
        done += moved;
        if (moved < length) break;
      }
      return done;
    },
  },

  __syscall_open__deps: ['$PAGE_FILES'],
  __syscall_open: function(pathPointer, flags, varargs) {
    var path = PAGE_FILES.at({{{ cDefine('AT_FDCWD') }}}, pathPointer);
    var node = PAGE_FILES.nodes[path];
    var access = flags & {{{ cDefine('O_ACCMODE') }}};
    if (!node) {
      if (!(flags & {{{ cDefine('O_CREAT') }}})) return -{{{ cDefine('ENOENT') }}};
      var folder = PAGE_FILES.nodes[PAGE_FILES.parent(path)];
      if (!folder || !folder.directory) return -{{{ cDefine('ENOENT') }}};
      node = PAGE_FILES.nodes[path] = { bytes: new Uint8Array(0), size: 0 };
    } else if ((flags & {{{ cDefine('O_CREAT') }}}) && (flags & {{{ cDefine('O_EXCL') }}})) {
      return -{{{ cDefine('EEXIST') }}};
    }
    if (node.directory && access !== {{{ cDefine('O_RDONLY') }}}) return -{{{ cDefine('EISDIR') }}};
    if (!node.directory && (flags & {{{ cDefine('O_DIRECTORY') }}})) return -{{{ cDefine('ENOTDIR') }}};
    if (!node.directory && (flags & {{{ cDefine('O_TRUNC') }}}) && access !== {{{ cDefine('O_RDONLY') }}}) node.size = 0;
    var fd = PAGE_FILES.nextFd++;
    PAGE_FILES.open[fd] = { path: path, position: 0, flags: flags, listing: null };
    return fd;
  },
  __syscall_fcntl64__deps: ['$PAGE_FILES'],
  __syscall_fcntl64: function(fd, command, varargs) {
    var stream = PAGE_FILES.open[fd];
    if (!stream) return -{{{ cDefine('EBADF') }}};
    if (command === {{{ cDefine('F_GETFL') }}}) return stream.flags;
    if (command === {{{ cDefine('F_SETFL') }}} || command === {{{ cDefine('F_GETFD') }}} ||
        command === {{{ cDefine('F_SETFD') }}}) return 0;
    return -{{{ cDefine('EINVAL') }}};
  },
  __syscall_ioctl: function(fd, request, varargs) { return -{{{ cDefine('ENOTTY') }}}; },
  __syscall_stat64__deps: ['$PAGE_FILES'],
  __syscall_stat64: function(pathPointer, buf) {
    return PAGE_FILES.stat(PAGE_FILES.at({{{ cDefine('AT_FDCWD') }}}, pathPointer), buf);
  },
  __syscall_lstat64__deps: ['$PAGE_FILES'],
  __syscall_lstat64: function(pathPointer, buf) {
    return PAGE_FILES.stat(PAGE_FILES.at({{{ cDefine('AT_FDCWD') }}}, pathPointer), buf);
  },
  __syscall_fstat64__deps: ['$PAGE_FILES'],
  __syscall_fstat64: function(fd, buf) {
    var stream = PAGE_FILES.open[fd];
    return stream ? PAGE_FILES.stat(stream.path, buf) : -{{{ cDefine('EBADF') }}};
  },
  __syscall_fstatat64__deps: ['$PAGE_FILES'],
  __syscall_fstatat64: function(dirfd, pathPointer, buf, flags) {
    if ((flags & {{{ cDefine('AT_EMPTY_PATH') }}}) && !HEAP8[pathPointer]) {
      var stream = PAGE_FILES.open[dirfd];
      return stream ? PAGE_FILES.stat(stream.path, buf) : -{{{ cDefine('EBADF') }}};
    }
    return PAGE_FILES.stat(PAGE_FILES.at(dirfd, pathPointer), buf);
  },
  __syscall_getcwd: function(buf, size) {
    if (size < 2) return -{{{ cDefine('ERANGE') }}};
    stringToUTF8('/', buf, size);
    return buf;
  },
  __syscall_readlink__deps: ['$PAGE_FILES'],
  __syscall_readlink: function(pathPointer, buf, size) {
    // Nothing here is a link.
    return PAGE_FILES.nodes[PAGE_FILES.at({{{ cDefine('AT_FDCWD') }}}, pathPointer)]
      ? -{{{ cDefine('EINVAL') }}} : -{{{ cDefine('ENOENT') }}};
  },
  __syscall_mkdir__deps: ['$PAGE_FILES'],
  __syscall_mkdir: function(pathPointer, mode) {
    var path = PAGE_FILES.at({{{ cDefine('AT_FDCWD') }}}, pathPointer);
    if (PAGE_FILES.nodes[path]) return -{{{ cDefine('EEXIST') }}};
    var folder = PAGE_FILES.nodes[PAGE_FILES.parent(path)];
    if (!folder || !folder.directory) return -{{{ cDefine('ENOENT') }}};
    PAGE_FILES.nodes[path] = { directory: true };
    return 0;
  },
  __syscall_unlink__deps: ['$PAGE_FILES'],
  __syscall_unlink: function(pathPointer) {
    var path = PAGE_FILES.at({{{ cDefine('AT_FDCWD') }}}, pathPointer);
    var node = PAGE_FILES.nodes[path];
    if (!node) return -{{{ cDefine('ENOENT') }}};
    if (node.directory) return -{{{ cDefine('EISDIR') }}};
    delete PAGE_FILES.nodes[path];
    return 0;
  },
  __syscall_rmdir__deps: ['$PAGE_FILES'],
  __syscall_rmdir: function(pathPointer) {
    var path = PAGE_FILES.at({{{ cDefine('AT_FDCWD') }}}, pathPointer);
    var node = PAGE_FILES.nodes[path];
    if (!node) return -{{{ cDefine('ENOENT') }}};
    if (!node.directory) return -{{{ cDefine('ENOTDIR') }}};
    if (Object.keys(PAGE_FILES.nodes).some(function(p) { return PAGE_FILES.parent(p) === path && p !== path; })) {
      return -{{{ cDefine('ENOTEMPTY') }}};
    }
    delete PAGE_FILES.nodes[path];
    return 0;
  },
  __syscall_getdents64__deps: ['$PAGE_FILES'],
  __syscall_getdents64: function(fd, dirp, count) {
    var stream = PAGE_FILES.open[fd];
    if (!stream) return -{{{ cDefine('EBADF') }}};
    if (!PAGE_FILES.nodes[stream.path].directory) return -{{{ cDefine('ENOTDIR') }}};
    if (!stream.listing) {
      stream.listing = ['.', '..'].concat(Object.keys(PAGE_FILES.nodes).filter(function(p) {
        return p !== stream.path && PAGE_FILES.parent(p) === stream.path;
      }).map(function(p) { return p.slice(p.lastIndexOf('/') + 1); }));
    }
    var size = {{{ C_STRUCTS.dirent.__size__ }}};
    var written = 0;
    while (stream.position < stream.listing.length && written + size <= count) {
      var name = stream.listing[stream.position];
      var node = PAGE_FILES.nodes[PAGE_FILES.normal(name, stream.path)];
      var at = dirp + written;
      {{{ makeSetValue('at', C_STRUCTS.dirent.d_ino, 'stream.position + 1', 'i64') }}};
      {{{ makeSetValue('at', C_STRUCTS.dirent.d_off, '(stream.position + 1) * size', 'i64') }}};
      {{{ makeSetValue('at', C_STRUCTS.dirent.d_reclen, 'size', 'i16') }}};
      {{{ makeSetValue('at', C_STRUCTS.dirent.d_type, 'node && !node.directory ? 8 : 4', 'i8') }}};
      stringToUTF8(name, at + {{{ C_STRUCTS.dirent.d_name }}}, 256);
      written += size;
      stream.position += 1;
    }
    return written;
  },
  fd_read__deps: ['$PAGE_FILES'],
  fd_read: function(fd, iov, iovcnt, pnum) {
    var stream = PAGE_FILES.open[fd];
    if (!stream) return {{{ cDefine('EBADF') }}};
    var node = PAGE_FILES.nodes[stream.path];
    if (!node || node.directory) return {{{ cDefine('EISDIR') }}};
    var done = PAGE_FILES.iovecs(iov, iovcnt, function(pointer, length) {
      var moved = Math.max(0, Math.min(length, node.size - stream.position));
      HEAPU8.set(node.bytes.subarray(stream.position, stream.position + moved), pointer);
      stream.position += moved;
      return moved;
    });
    {{{ makeSetValue('pnum', 0, 'done', 'i32') }}};
    return 0;
  },
  fd_write__deps: ['$PAGE_FILES'],
  fd_write: function(fd, iov, iovcnt, pnum) {
    var stream = PAGE_FILES.open[fd];
    var done;
    if (fd === 1 || fd === 2) {
      // Standard output and error, a line at a time, to the page's print and printErr.
      done = PAGE_FILES.iovecs(iov, iovcnt, function(pointer, length) {
        PAGE_FILES.line[fd] += UTF8ArrayToString(HEAPU8.subarray(pointer, pointer + length), 0);
        var lines = PAGE_FILES.line[fd].split('\n');
        PAGE_FILES.line[fd] = lines.pop();
        lines.forEach(fd === 1 ? out : err);
        return length;
      });
    } else {
      if (!stream) return {{{ cDefine('EBADF') }}};
      var node = PAGE_FILES.nodes[stream.path];
      if (!node || node.directory) return {{{ cDefine('EISDIR') }}};
      done = PAGE_FILES.iovecs(iov, iovcnt, function(pointer, length) {
        var end = stream.position + length;
        if (end > node.bytes.length) {
          var grown = new Uint8Array(Math.max(end, node.bytes.length * 2));
          grown.set(node.bytes.subarray(0, node.size));
          node.bytes = grown;
        }
        node.bytes.set(HEAPU8.subarray(pointer, pointer + length), stream.position);
        stream.position = end;
        node.size = Math.max(node.size, end);
        return length;
      });
    }
    {{{ makeSetValue('pnum', 0, 'done', 'i32') }}};
    return 0;
  },
  fd_seek__deps: ['$PAGE_FILES'],
  fd_seek: function(fd, {{{ defineI64Param('offset') }}}, whence, newOffset) {
    {{{ receiveI64ParamAsI32s('offset') }}}
    var stream = PAGE_FILES.open[fd];
    if (!stream) return {{{ cDefine('EBADF') }}};
    var node = PAGE_FILES.nodes[stream.path];
    var offset = offset_high * 0x100000000 + (offset_low >>> 0);
    var position = whence === {{{ cDefine('SEEK_SET') }}} ? offset
      : whence === {{{ cDefine('SEEK_CUR') }}} ? stream.position + offset : (node.size || 0) + offset;
    if (position < 0 || !isFinite(position)) return {{{ cDefine('EINVAL') }}};
    stream.position = position;
    {{{ makeSetValue('newOffset', 0, 'position', 'i64') }}};
    return 0;
  },
  fd_close__deps: ['$PAGE_FILES'],
  fd_close: function(fd) {
    if (!PAGE_FILES.open[fd]) return fd <= 2 ? 0 : {{{ cDefine('EBADF') }}};
    delete PAGE_FILES.open[fd];
    return 0;
  },
});
