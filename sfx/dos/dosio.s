! DOS and BIOS services of the extractor module, and the far 64 KB window.
! as86 syntax; bcc calling convention: arguments at [bp+4], [bp+6], ...; the
! result in ax; si, di, bp, ds and es are preserved.

	.text

! Common end of the DOS calls: carry set gives -1, else ax as DOS left it.
dosret:
	jnc	dosok
	mov	ax,#-1
dosok:
	pop	bp
	ret

	export	_dos_open
_dos_open:		! int dos_open(char *name, int mode): handle or -1
	push	bp
	mov	bp,sp
	mov	dx,[bp+4]
	mov	al,[bp+6]
	mov	ah,#$3D
	int	$21
	br	dosret

	export	_dos_create
_dos_create:		! int dos_create(char *name): handle or -1 (truncates)
	push	bp
	mov	bp,sp
	mov	dx,[bp+4]
	xor	cx,cx
	mov	ah,#$3C
	int	$21
	br	dosret

	export	_dos_close
_dos_close:		! int dos_close(int handle)
	push	bp
	mov	bp,sp
	mov	bx,[bp+4]
	mov	ah,#$3E
	int	$21
	br	dosret

	export	_dos_read
_dos_read:		! int dos_read(int handle, void *buffer, unsigned count): count or -1
	mov	ah,#$3F
	jmp	rw
	export	_dos_write
_dos_write:		! int dos_write(int handle, void *buffer, unsigned count): count or -1
	mov	ah,#$40
rw:
	push	bp
	mov	bp,sp
	mov	bx,[bp+4]
	mov	dx,[bp+6]
	mov	cx,[bp+8]
	int	$21
	br	dosret

	export	_dos_read_far
_dos_read_far:		! int dos_read_far(int handle, unsigned offset, unsigned count): into the window
	mov	ah,#$3F
	jmp	rwf
	export	_dos_write_far
_dos_write_far:		! int dos_write_far(int handle, unsigned offset, unsigned count): from the window
	mov	ah,#$40
rwf:
	push	bp
	mov	bp,sp
	push	ds
	mov	bx,[bp+4]
	mov	dx,[bp+6]
	mov	cx,[bp+8]
	mov	ds,[_zw_segment]
	int	$21
	pop	ds
	br	dosret

	export	_dos_seek
_dos_seek:		! int dos_seek(int handle, unsigned low, unsigned high): from the start; 0 or -1
	push	bp
	mov	bp,sp
	mov	bx,[bp+4]
	mov	dx,[bp+6]
	mov	cx,[bp+8]
	mov	ax,#$4200
	int	$21
	mov	ax,#0
	br	dosret

	export	_dos_mkdir
_dos_mkdir:		! int dos_mkdir(char *name)
	mov	ah,#$39
	jmp	named
	export	_dos_delete
_dos_delete:		! int dos_delete(char *name)
	mov	ah,#$41
named:
	push	bp
	mov	bp,sp
	mov	dx,[bp+4]
	int	$21
	br	dosret

	export	_dos_attributes
_dos_attributes:	! int dos_attributes(char *name): attributes, or -1 when there is no such file
	push	bp
	mov	bp,sp
	mov	dx,[bp+4]
	mov	ax,#$4300
	int	$21
	mov	ax,cx
	br	dosret

	export	_dos_set_time
_dos_set_time:		! int dos_set_time(int handle, unsigned time, unsigned date)
	push	bp
	mov	bp,sp
	mov	bx,[bp+4]
	mov	cx,[bp+6]
	mov	dx,[bp+8]
	mov	ax,#$5701
	int	$21
	br	dosret

	export	_dos_key
_dos_key:		! int dos_key(void): a key without echo (also from redirected input)
	mov	ah,#$08
	int	$21
	xor	ah,ah
	ret

	export	_dos_input_ended
_dos_input_ended:	! int dos_input_ended(void): 1 when standard input is a file at its end
	mov	ax,#$4400
	xor	bx,bx
	int	$21
	jc	ie0
	test	dl,#$80
	jnz	ie0
	mov	ax,#$4406
	xor	bx,bx
	int	$21
	jc	ie0
	or	al,al
	jnz	ie0
	mov	ax,#1
	ret
ie0:
	xor	ax,ax
	ret

	export	_dos_version
_dos_version:		! int dos_version(void): the major version
	mov	ah,#$30
	int	$21
	xor	ah,ah
	ret

	export	_dos_exit
_dos_exit:		! void dos_exit(int status)
	push	bp
	mov	bp,sp
	mov	al,[bp+4]
	mov	ah,#$4C
	int	$21

	export	_far_peek
_far_peek:		! int far_peek(unsigned segment, unsigned offset)
	push	bp
	mov	bp,sp
	push	es
	mov	es,[bp+4]
	mov	bx,[bp+6]
	xor	ax,ax
	seg	es
	mov	al,[bx]
	pop	es
	pop	bp
	ret

! ---- The window ----------------------------------------------------------------

	export	_zw_put
_zw_put:		! void zw_put(unsigned pos, unsigned byte)
	push	bp
	mov	bp,sp
	push	es
	mov	es,[_zw_segment]
	mov	bx,[bp+4]
	mov	al,[bp+6]
	seg	es
	mov	[bx],al
	pop	es
	pop	bp
	ret

	export	_zw_get
_zw_get:		! unsigned zw_get(unsigned pos)
	push	bp
	mov	bp,sp
	push	es
	mov	es,[_zw_segment]
	mov	bx,[bp+4]
	xor	ax,ax
	seg	es
	mov	al,[bx]
	pop	es
	pop	bp
	ret

	export	_zw_copy
_zw_copy:		! unsigned zw_copy(unsigned pos, unsigned distance, unsigned length)
	push	bp
	mov	bp,sp
	push	ds
	push	si
	push	di
	push	es
	mov	ax,[_zw_segment]
	mov	es,ax
	mov	di,[bp+4]
	mov	si,di
	sub	si,[bp+6]
	mov	cx,[bp+8]
	mov	ds,ax
	jcxz	wc2
wc1:			! byte by byte: offsets wrap at 64 KB and overlaps repeat
	lodsb
	stosb
	loop	wc1
wc2:
	mov	ax,di
	pop	es
	pop	di
	pop	si
	pop	ds
	pop	bp
	ret

	export	_zw_clear
_zw_clear:		! void zw_clear(void)
	push	di
	push	es
	mov	es,[_zw_segment]
	xor	di,di
	xor	ax,ax
	mov	cx,#$8000
	cld
	rep
	stosw
	pop	es
	pop	di
	ret

	export	_zw_to_near
_zw_to_near:		! void zw_to_near(void *dest, unsigned offset, unsigned count)
	push	bp
	mov	bp,sp
	push	ds
	push	si
	push	di
	push	es
	push	ds
	pop	es
	mov	di,[bp+4]
	mov	si,[bp+6]
	mov	cx,[bp+8]
	mov	ds,[_zw_segment]
	cld
	rep
	movsb
	pop	es
	pop	di
	pop	si
	pop	ds
	pop	bp
	ret

! ---- The screen through the video BIOS -------------------------------------------

	export	_bios_mode
_bios_mode:		! unsigned bios_mode(void): columns << 8 | video mode
	push	bp
	mov	ah,#$0F
	int	$10
	pop	bp
	ret

	export	_bios_get_cursor
_bios_get_cursor:	! unsigned bios_get_cursor(void): row << 8 | column
	push	bp
	mov	ah,#$03
	xor	bh,bh
	int	$10
	mov	ax,dx
	pop	bp
	ret

	export	_bios_set_cursor
_bios_set_cursor:	! void bios_set_cursor(int row, int column)
	push	bp
	mov	bp,sp
	mov	dh,[bp+4]
	mov	dl,[bp+6]
	mov	ah,#$02
	xor	bh,bh
	int	$10
	pop	bp
	ret

	export	_bios_cells
_bios_cells:		! void bios_cells(int attribute, int count): spaces at the cursor, which stays
	push	bp
	mov	bp,sp
	mov	bl,[bp+4]
	mov	cx,[bp+6]
	mov	ax,#$0920
	xor	bh,bh
	int	$10
	pop	bp
	ret

	export	_bios_tty
_bios_tty:		! void bios_tty(int byte): teletype output
	push	bp
	mov	bp,sp
	mov	al,[bp+4]
	mov	ah,#$0E
	mov	bx,#7
	int	$10
	pop	bp
	ret

	export	_bios_clear
_bios_clear:		! void bios_clear(void): the 80 x 25 screen to light grey on black
	push	bp
	mov	ax,#$0600
	mov	bh,#7
	xor	cx,cx
	mov	dx,#$184F
	int	$10
	pop	bp
	ret
